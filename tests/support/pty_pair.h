#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace proshivon::test {

// A pseudo-terminal whose master side the test plays as the device.
struct PtyPair {
  PtyPair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128] = {};
    ::ptsname_r(master, name, sizeof name);
    slavePath = name;
    // Held open like the simulator does, so the line survives the loader's reopens.
    keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    ::tcgetattr(keeper, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(keeper, TCSANOW, &t);
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
    if (keeper >= 0) ::close(keeper);
  }

  void send(const std::vector<std::uint8_t>& bytes) const {
    [[maybe_unused]] auto n = ::write(master, bytes.data(), bytes.size());
  }

  // Reads what the loader wrote, until `count` bytes or the time-out.
  std::vector<std::uint8_t> receive(std::size_t count, int timeoutMs = 2000) const {
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buf[4096];
      const auto n = ::read(master, buf, sizeof buf);
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  termios lineState() const {
    termios t{};
    ::tcgetattr(keeper, &t);
    return t;
  }

  void hangUp() {
    ::close(master);
    ::close(keeper);
    master = keeper = -1;
  }

  int master = -1;
  int keeper = -1;
  std::string slavePath;
};

}  // namespace proshivon::test
