#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "cli/stop_requests.h"
#include "util/system_text.h"

namespace proshivon {

namespace {

// The handler only counts and writes to an eventfd, which keeps a stop until
// the watcher reads it.
std::atomic<int> signalFd{-1};
int doneFd = -1;
std::atomic<int> interrupts{0};
std::atomic<int> firstSignal_{0};
std::atomic<bool> atOnce{false};

void onSignal(int sig) {
  if (interrupts.fetch_add(1) >= 1 || atOnce.load()) _exit(128 + sig);
  firstSignal_ = sig;
  const std::uint64_t one = 1;
  if (const int fd = signalFd.load(); fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
}

}  // namespace

StopRequests::StopRequests() {
  if (signalFd.load() < 0) signalFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd.load() < 0 || doneFd < 0) {
    error_ = "eventfd: " + systemErrorText(errno);
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  // A stop while the file is read must not fail the read.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  // A launcher may leave them blocked; the operator's stop must get through.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

StopRequests::~StopRequests() {
  endAtOnce();
  if (doneFd >= 0) ::close(doneFd);
  doneFd = -1;
}

void StopRequests::endAtOnce() {
  atOnce = true;
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(doneFd, &one, sizeof one);
    watcher_.join();
  }
}

void StopRequests::watch(std::function<void()> onStop) {
  if (!ok() || watcher_.joinable()) return;
  onStop_ = std::move(onStop);
  watcher_ = std::thread(&StopRequests::run, this);
}

int StopRequests::firstSignal() {
  return firstSignal_.load();
}

void StopRequests::run() {
  pollfd fds[2] = {{signalFd.load(), POLLIN, 0}, {doneFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (fds[0].revents) {
      std::uint64_t v;
      [[maybe_unused]] auto n = ::read(fds[0].fd, &v, sizeof v);
      onStop_();
    }
  }
}

}  // namespace proshivon
