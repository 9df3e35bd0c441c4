/*
 * Implements LineSystem on the real operating system, with each method forwarding directly to the
 * matching POSIX call.
 */
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "link/line_system.h"

namespace proshivon {

namespace {

class PosixLineSystem final : public LineSystem {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int ioctl(int fd, unsigned long request, int* argument) override {
    // A null argument calls ioctl with no third argument, for requests such as TIOCEXCL that take
    // none.
    return argument ? ::ioctl(fd, request, argument) : ::ioctl(fd, request);
  }
  int tcgetattr(int fd, termios* state) override { return ::tcgetattr(fd, state); }
  // TCSANOW applies the settings at once, without waiting for queued output.
  int tcsetattr(int fd, const termios* state) override { return ::tcsetattr(fd, TCSANOW, state); }
  // TCIOFLUSH discards both unread input and unsent output.
  int tcflush(int fd) override { return ::tcflush(fd, TCIOFLUSH); }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
  ssize_t read(int fd, void* buffer, size_t count) override { return ::read(fd, buffer, count); }
  ssize_t write(int fd, const void* buffer, size_t count) override { return ::write(fd, buffer, count); }
  int eventfd() override { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
};

}  // namespace

LineSystem& posixLineSystem() {
  // A function-local static: a single instance, built on the first call and shared by every
  // caller.
  static PosixLineSystem system;
  return system;
}

}  // namespace proshivon
