/*
 * Turns tty appearances and removals into TtyChange values and hands them to a callback on a
 * thread of the monitor's own. A TtyChangeSource supplies a pollable descriptor and one change per
 * receive(): either udev's netlink monitor filtered to "tty", or TtyChangeFeed, whose
 * mutex-guarded queue is counted by an eventfd. PortMonitor's thread polls its wake eventfd
 * together with the source's descriptor. Stopping sets the flag, writes the wake eventfd and joins
 * the thread, in that order, so a blocked poll returns.
 */
#include "link/port_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/system_text.h"

namespace proshivon {

namespace {

// Adds one to an eventfd counter, which readies it for poll; only EINTR causes a retry.
void bump(int fd) {
  const std::uint64_t one = 1;
  // Cannot fail short of the counter's overflow, which no number of changes
  // reaches; EINTR aside.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

class UdevTtyChanges final : public TtyChangeSource {
 public:
  UdevTtyChanges(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor) {}
  ~UdevTtyChanges() override {
    udev_monitor_unref(monitor_);
    udev_unref(context_);
  }
  int fd() const override { return udev_monitor_get_fd(monitor_); }
  // A missing action, or any action other than "add" or "remove", keeps the default Changed.
  std::optional<TtyChange> receive() override {
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (!dev) return std::nullopt;
    TtyChange change;
    const char* action = udev_device_get_action(dev);
    const char* name = udev_device_get_sysname(dev);
    if (action && std::strcmp(action, "add") == 0) change.action = TtyChange::Action::Added;
    if (action && std::strcmp(action, "remove") == 0) change.action = TtyChange::Action::Removed;
    change.name = name ? name : "";
    udev_device_unref(dev);
    return change;
  }

 private:
  udev* context_;
  udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<TtyChangeSource> openUdevTtyChanges(std::string& failure) {
  udev* context = udev_new();
  if (!context) {
    failure = "udev: " + systemErrorText(errno);
    return nullptr;
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (!monitor) {
    failure = "udev: " + systemErrorText(errno);
    udev_unref(context);
    return nullptr;
  }
  // From here on the source owns the context and monitor, so the early return below frees both
  // through its destructor.
  auto source = std::make_unique<UdevTtyChanges>(context, monitor);
  int r = udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr);
  if (r >= 0) r = udev_monitor_enable_receiving(monitor);
  if (r < 0) {
    // libudev reports failure as a negative errno value, hence the negation.
    failure = "udev: " + systemErrorText(-r);
    return nullptr;
  }
  return source;
}

// EFD_SEMAPHORE makes each read take exactly one from the count, so one read matches one queued
// change; EFD_NONBLOCK makes a read at zero fail instead of block.
TtyChangeFeed::TtyChangeFeed() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}

TtyChangeFeed::~TtyChangeFeed() {
  if (fd_ >= 0) ::close(fd_);
}

void TtyChangeFeed::push(TtyChange change) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(change));
  }
  // The counter is raised only after the change is queued, so a reader woken by it always finds
  // something in the queue.
  bump(fd_);
}

std::optional<TtyChange> TtyChangeFeed::receive() {
  std::uint64_t count = 0;
  // A short or failed read (EAGAIN at zero) means no change is waiting.
  if (::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  TtyChange change = std::move(queue_.front());
  queue_.pop_front();
  return change;
}

// No thread is started when the source is null, its descriptor is negative, or the wake eventfd
// could not be made.
PortMonitor::PortMonitor(std::unique_ptr<TtyChangeSource> source, Callback onChange)
    : source_(std::move(source)),
      onChange_(std::move(onChange)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without a source or a way to stop it there is nothing to follow.
  if (source_ && source_->fd() >= 0 && wake_ >= 0) thread_ = std::thread([this] { run(); });
}

PortMonitor::~PortMonitor() {
  stop();
  if (wake_ >= 0) ::close(wake_);
}

// With no thread running, the flag alone suffices; a second call finds the thread already joined
// and returns.
void PortMonitor::stop() {
  stopping_ = true;
  if (!thread_.joinable()) return;
  bump(wake_);
  thread_.join();
}

void PortMonitor::run() {
  while (!stopping_) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {source_->fd(), POLLIN, 0}};
    // No time-out is used: only the wake descriptor, the source, or an error ends the wait.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop ends the loop before the source is touched again, so onChange is not called after
    // stop().
    if (fds[0].revents != 0 || stopping_) return;
    // A source that broke (its socket closed) would wake the poll for ever.
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (fds[1].revents & POLLIN) {
      if (const std::optional<TtyChange> change = source_->receive()) onChange_(*change);
    }
  }
}

}  // namespace proshivon
