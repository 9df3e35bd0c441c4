#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "frame/protocol_codes.h"
#include "loader/outcome.h"
#include "loader/timeouts.h"
#include "loader/transaction.h"

namespace proshivon {

class Display;
class LoadObserver;
class SerialPort;
class SettingsStore;
struct LoadState;
struct PortAddress;

// Drives one whole load from the press of the button to the verdict, on a
// worker thread of its own: open at 1200 bit/s, identify, agree parameters,
// reopen at 9600 bit/s (or the rate asked for), read the HEX file, write the
// sectors, end the load.
class LoadController {
 public:

  // With `settings`, a good open of a numbered port is remembered as CommNum.
  LoadController(LoadState& state, SerialPort& port, Display& display, Timing timing = {},
                 SettingsStore* settings = nullptr);
  // Stops a running worker and joins it.
  ~LoadController();
  LoadController(const LoadController&) = delete;
  LoadController& operator=(const LoadController&) = delete;

  enum class Mode { Load, IdentifyOnly };
  // Called on the window's thread: the press of the button. A stop counts
  // from here on, whenever it comes. Marks the run as started before the
  // worker exists, so a second press cannot start a second worker; false when
  // a run is already in progress.
  bool start(Mode mode = Mode::Load);
  // The operator's stop: noticed at the next stop point of the run.
  void requestStop();
  // Waits for the worker to end itself; false when it did not within `bound`.
  bool waitFinished(std::chrono::milliseconds bound);
  // Stops the run and waits for the worker. Short: every wait of the worker
  // ends on the stop (the reply wait, the HEX reader between records, the
  // display, which a closing window releases) or has a bound of its own (a
  // stuck write ends at its write time-out).
  void stopAndJoin();
  // Follows the protocol events of the next runs; null for none. Set before start().
  void setObserver(LoadObserver* observer) { ctx_.observer = observer; }
  // The line rate to ask the device for; one with a protocol code (1200 to
  // 115200). A device that refuses it is asked once more for 9600 bit/s.
  // Set before start().
  void setWorkingRate(std::uint32_t baud) { workingRate_ = baud; }
  // The line by its device path, opened as it stands; empty (the default) for
  // the COM number selected in the state. Set before start().
  void setPortPath(std::string path) { portPath_ = std::move(path); }
  // The result of the last finished run, and when it finished.
  LoadResult lastResult() const;
  std::chrono::steady_clock::time_point lastFinish() const;
  // True on the worker's own thread (its message boxes may wait; others not).
  bool onWorkerThread() const { return workerId_.load() == std::this_thread::get_id(); }

 private:
  void runLoadThread(Mode mode);
  Outcome identify(bool loadFollows);
  LoadResult runLoad();
  LoadResult loadProcedure();
  OpenResult reopenPort(std::uint32_t rate);
  void showPortInfo(const PortAddress& address, std::uint32_t rate);
  void joinWorker();

  LoaderContext ctx_;
  SettingsStore* settings_;
  std::uint32_t workingRate_ = kDefaultRate;
  std::string portPath_;
  std::thread loadThread_;
  mutable std::mutex finishMutex_;
  std::condition_variable finishCv_;
  bool finished_ = true;   // guarded by finishMutex_
  LoadResult lastResult_;  // guarded by finishMutex_
  std::chrono::steady_clock::time_point lastFinish_;  // guarded by finishMutex_
  std::atomic<std::thread::id> workerId_{};
};

}  // namespace proshivon
