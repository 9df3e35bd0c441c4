#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace proshivon {

// A tty came, went or changed (udev's "add", "remove", anything else).
struct TtyChange {
  enum class Action { Added, Removed, Changed };
  Action action = Action::Changed;
  std::string name;  // the kernel's name: "ttyUSB0"
};

// Where a PortMonitor hears of ttys: udev's monitor, or a test's feed.
class TtyChangeSource {
 public:
  virtual ~TtyChangeSource() = default;
  // Readable while a change may wait.
  virtual int fd() const = 0;
  // Takes what waits; nothing when what woke the poll was no tty's change.
  virtual std::optional<TtyChange> receive() = 0;
};

// udev's monitor of the "tty" subsystem. It hears a device once udev's rules
// have run, so a new adapter's /dev/serial/by-id link exists by then. Null,
// with `failure` saying why, when the device manager cannot be asked.
std::unique_ptr<TtyChangeSource> openUdevTtyChanges(std::string& failure);

// Changes pushed by hand, from any thread: tests stand it in for udev.
class TtyChangeFeed final : public TtyChangeSource {
 public:
  TtyChangeFeed();
  ~TtyChangeFeed() override;
  TtyChangeFeed(const TtyChangeFeed&) = delete;
  TtyChangeFeed& operator=(const TtyChangeFeed&) = delete;

  void push(TtyChange change);
  int fd() const override { return fd_; }
  std::optional<TtyChange> receive() override;

 private:
  int fd_ = -1;  // an eventfd counting the changes queued
  std::mutex mutex_;
  std::deque<TtyChange> queue_;  // guarded by mutex_
};

// Follows ttys coming and going on a thread of its own and tells `onChange`
// of each, on that thread and under no lock of its own: the callback may
// post to the window, never wait on it. Stopped by flag, wake and join, in
// stop() or the destructor.
class PortMonitor {
 public:
  using Callback = std::function<void(const TtyChange&)>;

  PortMonitor(std::unique_ptr<TtyChangeSource> source, Callback onChange);
  ~PortMonitor();
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;

  // After it returns, onChange is not called again.
  void stop();

 private:
  void run();

  std::unique_ptr<TtyChangeSource> source_;
  Callback onChange_;
  int wake_ = -1;  // an eventfd: written once to end the thread's poll
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace proshivon
