#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "loader/timeouts.h"
#include "loader/transaction.h"

namespace proshivon {

class Display;
class SerialPort;
struct LoadState;

// Drives one whole load from the press of the button to the verdict, on a
// worker thread of its own: open at 1200 bit/s, identify, agree parameters,
// reopen at 9600 bit/s, read the HEX file, write the sectors, end the load.
class LoadController {
 public:
  static constexpr std::uint32_t workingRate = 9600;

  LoadController(LoadState& state, SerialPort& port, Display& display, Timing timing = {});
  ~LoadController();
  LoadController(const LoadController&) = delete;
  LoadController& operator=(const LoadController&) = delete;

  enum class Mode { Load, IdentifyOnly };
  // Called on the window's thread. Marks the run as started before the worker
  // exists, so a second press cannot start a second worker; false when a run
  // is already in progress.
  bool start(Mode mode = Mode::Load);
  // The operator's stop: noticed at the next stop point of the run.
  void requestStop();
  // Waits for the worker to end itself; false when it did not within `bound`.
  bool waitFinished(std::chrono::milliseconds bound);
  // Result of the last finished run: true when it did all it was asked.
  bool lastResult() const { return lastResult_.load(); }

  // The worker's steps; runLoadThread may also be called directly.
  void runLoadThread(Mode mode = Mode::Load);
  // With a load to follow, the buttons stay disabled in between.
  bool identify(bool loadFollows = false);
  // True on the worker's own thread (its message boxes may wait; others not).
  bool onWorkerThread() const { return workerId_.load() == std::this_thread::get_id(); }
  bool runLoad();
  bool loadProcedure();
  bool reopenPort(std::uint32_t rate);

 private:
  void showPortInfo();
  void beginRun();
  void joinWorker();

  LoaderContext ctx_;
  std::thread loadThread_;
  std::mutex finishMutex_;
  std::condition_variable finishCv_;
  bool finished_ = true;
  std::atomic<bool> lastResult_{false};
  std::atomic<std::thread::id> workerId_{};
};

}  // namespace proshivon
