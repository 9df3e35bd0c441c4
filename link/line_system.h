#pragma once
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <utility>

namespace proshivon {

// Every system call of the serial link, and nothing else. Results and errno as
// the system gives them, so that a test can stand in for the system and
// inject EINTR, short writes, EIO or a line that vanishes.
class LineSystem {
 public:
  virtual ~LineSystem() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int flock(int fd, int operation) = 0;
  // TIOCEXCL and TIOCNXCL (no argument), TIOCMBIS (the modem bits).
  virtual int ioctl(int fd, unsigned long request, int* argument) = 0;
  virtual int tcgetattr(int fd, termios* state) = 0;
  virtual int tcsetattr(int fd, const termios* state) = 0;  // at once
  virtual int tcflush(int fd) = 0;                          // both queues
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  virtual ssize_t read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t write(int fd, const void* buffer, size_t count) = 0;
  // A wake-up source: non-blocking, close-on-exec, readable once written.
  virtual int eventfd() = 0;
};

// The operating system itself.
LineSystem& posixLineSystem();

// Owns one descriptor of a LineSystem and closes it once, never retrying
// close (on Linux the descriptor is gone even after EINTR).
class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(LineSystem& system, int fd) : system_(&system), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : system_(other.system_), fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      system_ = other.system_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false when the system refused.
  bool reset() noexcept {
    if (fd_ < 0) return true;
    const int fd = std::exchange(fd_, -1);
    return system_->close(fd) == 0;
  }

 private:
  LineSystem* system_ = nullptr;
  int fd_ = -1;
};

}  // namespace proshivon
