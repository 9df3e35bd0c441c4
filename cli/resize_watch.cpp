/*
 * Turns SIGWINCH into a callback on a worker thread. The handler writes 1 to a nonblocking eventfd
 * whose descriptor it takes from an atomic. run() polls that eventfd together with a stop eventfd,
 * reading the counter back and calling onResize_ on each wake, so several signals before one wake
 * add up and give a single call. The destructor first puts back the saved handler, then clears the
 * atomic, then signals stop and joins, and only then closes both descriptors.
 */
#include "cli/resize_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace proshivon {

namespace {

std::atomic<int> resizeFd{-1};
struct sigaction previousAction {};

void onWinch(int) {
  // errno is kept because write may change it under the code the signal interrupted.
  const int saved = errno;
  const std::uint64_t one = 1;
  if (const int fd = resizeFd.load(); fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
  errno = saved;
}

void drain(int fd) {
  std::uint64_t value;
  [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

}  // namespace

ResizeWatch::ResizeWatch(std::function<void()> onResize) : onResize_(std::move(onResize)) {
  signalFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd_ < 0 || stopFd_ < 0) return;  // no redraw on resize, nothing worse
  resizeFd = signalFd_;
  struct sigaction action {};
  action.sa_handler = onWinch;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, &previousAction);
  thread_ = std::thread(&ResizeWatch::run, this);
}

ResizeWatch::~ResizeWatch() {
  if (thread_.joinable()) {
    ::sigaction(SIGWINCH, &previousAction, nullptr);
    resizeFd = -1;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (signalFd_ >= 0) ::close(signalFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void ResizeWatch::run() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked first, so a resize that comes together with it gets no call.
    if (fds[1].revents) return;
    if (fds[0].revents) {
      drain(signalFd_);
      onResize_();
    }
  }
}

}  // namespace proshivon
