#pragma once
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "link/line_system.h"

namespace proshivon::test {

// The link's system with a socket pair for the line: real blocking reads,
// writes and polls, no pseudo-terminal, and faults injected on demand.
// Termios calls succeed on a stored state, as on a serial line.
class FakeLine final : public LineSystem {
 public:
  FakeLine() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      loaderEnd_ = fds[0];
      device = fds[1];
    }
  }
  ~FakeLine() override {
    for (int fd : {loaderEnd_, device.load()})
      if (fd >= 0) ::close(fd);
  }

  // The device's end: what the loader writes arrives here.
  std::atomic<int> device{-1};
  // Injections, each counted down as it is used.
  std::atomic<int> readEintr{0}, writeEintr{0}, pollEintr{0};
  std::atomic<std::size_t> maxWrite{SIZE_MAX};  // a short write when smaller than asked
  std::atomic<int> pollError{0};               // every poll fails with it
  std::atomic<int> writeError{0};               // every write to the line fails with it
  std::atomic<bool> failEventfd{false};
  std::atomic<int> tcsetattrError{0};  // the line's settings cannot be written
  std::atomic<int> lineOpens{0};
  // Runs on the writer's thread after each write that the line took; set
  // before the open.
  std::function<void()> afterLineWrite;

  void hangUp() { ::close(device.exchange(-1)); }

  // The device's side: up to `count` bytes that the loader wrote, waiting up
  // to 2 s for them; bytes for the loader to read.
  std::vector<std::uint8_t> receive(std::size_t count) {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[256];
    while (out.size() < count) {
      pollfd p{device, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const auto n = ::read(device, buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  void send(const std::vector<std::uint8_t>& bytes) {
    [[maybe_unused]] auto n = ::write(device, bytes.data(), bytes.size());
  }

  int open(const char*, int) override {
    ++lineOpens;
    return ::dup(loaderEnd_);
  }
  int close(int fd) override { return ::close(fd); }
  int flock(int, int) override { return 0; }
  int ioctl(int, unsigned long, int*) override { return 0; }
  int tcgetattr(int, termios* state) override {
    *state = state_;
    return 0;
  }
  int tcsetattr(int, const termios* state) override {
    if (const int e = tcsetattrError.load()) return fail(e);
    state_ = *state;
    return 0;
  }
  int tcflush(int) override { return 0; }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    if (takeOne(pollEintr)) return fail(EINTR);
    if (const int e = pollError.load()) return fail(e);
    return ::poll(fds, count, timeoutMs);
  }
  ssize_t read(int fd, void* buffer, size_t count) override {
    if (isLine(fd) && takeOne(readEintr)) return fail(EINTR);
    return ::read(fd, buffer, count);
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    if (isLine(fd)) {
      if (const int e = writeError.load()) return fail(e);
      if (takeOne(writeEintr)) return fail(EINTR);
      count = std::min(count, maxWrite.load());
      // A serial line raises no SIGPIPE when its peer goes; EPIPE stands for EIO.
      const ssize_t n = ::send(fd, buffer, count, MSG_NOSIGNAL);
      if (n > 0 && afterLineWrite) afterLineWrite();
      return n;
    }
    return ::write(fd, buffer, count);
  }
  int eventfd() override {
    if (failEventfd) return fail(EMFILE);
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  static bool takeOne(std::atomic<int>& n) {
    int v = n.load();
    while (v > 0 && !n.compare_exchange_weak(v, v - 1)) {
    }
    return v > 0;
  }
  // Eventfds read and write 8 bytes; the line is everything else.
  bool isLine(int fd) const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  }

  int loaderEnd_ = -1;
  termios state_{};
};

}  // namespace proshivon::test
