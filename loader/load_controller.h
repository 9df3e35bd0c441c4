#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "frame/protocol_codes.h"
#include "loader/load_events.h"
#include "loader/outcome.h"
#include "loader/timeouts.h"
#include "loader/transaction.h"

namespace proshivon {

class LoadEvents;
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
  LoadController(LoadState& state, SerialPort& port, LoadEvents& events, Timing timing = {},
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
  // The result of the last finished run.
  LoadResult lastResult() const;
  // Opens the port afresh at `rate`, at the selected COM number or the
  // port's device path, and reports it (portOpened or portRefused); the one
  // way a port is opened and reported, before a run (`running` false) or in
  // one. A port that refuses to close is not reported.
  OpenResult openPort(std::uint32_t rate, bool running);
  // True on the worker's own thread (its message boxes may wait; others not).
  bool onWorkerThread() const { return workerId_.load() == std::this_thread::get_id(); }

 private:
  void runLoadThread(Mode mode);
  Outcome identify(bool loadFollows);
  LoadResult runLoad();
  LoadResult loadProcedure();
  void joinWorker();

  // Passes every event on and counts the time the operator spends
  // acknowledging messages, which is no part of the load's time.
  class Acknowledging final : public LoadEvents {
   public:
    explicit Acknowledging(LoadEvents& next) : next_(next) {}
    void phaseStarted(RunPhase phase) override { next_.phaseStarted(phase); }
    void phaseFinished(RunPhase phase, const LoadResult& r, bool runEnds) override {
      next_.phaseFinished(phase, r, runEnds);
    }
    void portOpened(const PortInfo& port) override { next_.portOpened(port); }
    void portRefused(const PortInfo& port, const OpenResult& r, bool running) override {
      timed([&] { next_.portRefused(port, r, running); });
    }
    void attempt(const Attempt& a) override { next_.attempt(a); }
    void negativeReply(const NegativeReply& n) override { next_.negativeReply(n); }
    void deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>& card) override {
      next_.deviceIdentified(card);
    }
    void rateRefused(std::uint32_t asked, std::uint32_t instead) override { next_.rateRefused(asked, instead); }
    void sectorsStarted(std::uint32_t total) override { next_.sectorsStarted(total); }
    void progress(const Progress& p) override { next_.progress(p); }
    void problem(const ProblemReport& p) override {
      timed([&] { next_.problem(p); });
    }
    void lineActivity(Direction d) override { next_.lineActivity(d); }
    void linkFault(LinkFault f) override { next_.linkFault(f); }

    // On the worker only: reset at each run's start, read at its end.
    std::chrono::steady_clock::duration waited{};

   private:
    template <class F>
    void timed(F&& f) {
      const auto from = std::chrono::steady_clock::now();
      f();
      waited += std::chrono::steady_clock::now() - from;
    }
    LoadEvents& next_;
  };

  Acknowledging events_;
  LoaderContext ctx_;
  SettingsStore* settings_;
  std::uint32_t workingRate_ = kDefaultRate;
  std::string portPath_;
  std::thread loadThread_;
  mutable std::mutex finishMutex_;
  std::condition_variable finishCv_;
  bool finished_ = true;   // guarded by finishMutex_
  LoadResult lastResult_;  // guarded by finishMutex_
  std::chrono::steady_clock::time_point pressed_;  // written by start() before the worker exists
  std::atomic<std::thread::id> workerId_{};
};

}  // namespace proshivon
