#pragma once
// A port server on loopback for the tests and the bench: Debian's ser2net,
// speaking RFC 2217, in front of the simulated devices' pseudo-terminals, in
// a process group of its own that is ended whole. And a TCP port that accepts
// and never speaks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace proshivon::test {

inline sockaddr_in loopback(int port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// A loopback port that nothing listens on at the moment: bound, then let go.
inline int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback();
  socklen_t length = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool acceptsOnLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

inline std::string rfc2217Address(int port) {
  return "rfc2217://127.0.0.1:" + std::to_string(port);
}

// A port whose connections the kernel completes and nobody answers.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = loopback();
    socklen_t length = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }  // 0 when it could not listen

 private:
  int fd_;
  int port_ = 0;
};

// A server that takes each connection, offers to set the line and closes the
// connection once the line's rate is asked for, as a port server does whose
// port another client holds, or whose device would not open.
class ClosingServer {
 public:
  ClosingServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = loopback();
    socklen_t length = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;

  int port() const { return port_; }  // 0 when it could not listen

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const unsigned char doComPort[] = {0xff, 0xfd, 0x2c};  // IAC DO COM-PORT
      ::send(c, doComPort, sizeof doComPort, MSG_NOSIGNAL);
      // Until IAC SB COM-PORT SET-BAUDRATE, or the client leaves.
      const std::string setRate = "\xff\xfa\x2c\x01";
      std::string got;
      char buffer[256];
      while (got.find(setRate) == std::string::npos) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(c);
    }
  }

  int fd_;
  int port_ = 0;
  std::thread thread_;
};

// ser2net serving each of `lines` (pseudo-terminals) on a loopback port of
// its own, from a configuration written to `configPath`.
class PortServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/ser2net";
  static bool installed() { return ::access(kProgram, X_OK) == 0; }

  PortServer(const std::vector<std::string>& lines, const std::string& configPath) {
    std::ofstream config(configPath);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ports_.push_back(freeLoopbackPort());
      config << "connection: &line" << i << "\n"
             << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << ports_.back() << "\n"
             << "  connector: serialdev," << lines[i] << ",1200n81,local\n"
             << "  options:\n"
             << "    kickolduser: true\n";
    }
    config.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kProgram, kProgram, "-n", "-d", "-c", configPath.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~PortServer() { stop(); }
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  // Whether every port listens within `limit`.
  bool waitListening(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int port : ports_)
      while (!acceptsOnLoopback(port)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    return true;
  }

  const std::vector<int>& ports() const { return ports_; }
  // SIGSTOP and SIGCONT: a server that stalls with its connections open.
  void signal(int sig) const {
    if (pid_ > 0) ::kill(-pid_, sig);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::vector<int> ports_;
  pid_t pid_ = -1;
};

}  // namespace proshivon::test
