#pragma once
#include <functional>
#include <thread>

namespace proshivon {

// Calls `onResize` after each SIGWINCH, on a thread of its own, for as long as
// it lives. The signal handler only writes to an eventfd, so the callback may
// lock and print. One watch at a time in a process; the previous handler is
// put back when it ends.
class ResizeWatch {
 public:
  explicit ResizeWatch(std::function<void()> onResize);
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;

 private:
  void run();

  std::function<void()> onResize_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace proshivon
