#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace proshivon {

// The operator's stop for as long as it lives: SIGINT, SIGTERM or SIGHUP (the
// terminal or the session closed) on POSIX systems (stop_requests_posix.cpp);
// Ctrl-C, Ctrl-Break or the console being closed on Windows
// (stop_requests_win32.cpp), which count as SIGINT and SIGTERM. The first one
// is handed to a watcher thread (the handler itself only wakes it, so the
// callback may lock); a second one, of either kind, ends the process at once
// with 128 + its signal. Made first thing, so that a stop while the file is
// read still ends in a report.
class StopRequests {
 public:
  // Installs the handlers. A stop from now on is caught; one that comes
  // before watch() waits for it.
  StopRequests();
  // Stop → wake → join for the watcher; the handlers stay, counting on.
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // False when the handlers could not be set up; error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Calls `onStop` on the watcher thread after the first stop, at once for
  // one that came already. Once only.
  void watch(std::function<void()> onStop);

  // The runs are over: the watcher is joined (its callback is never called
  // again) and from now on a first stop, too, ends the process at once with
  // 128 + its signal, so that nothing left to do (a side file that blocks)
  // can outlive it. Also for the commands that have nothing to stop.
  void endAtOnce();

  // The signal of the first stop (SIGINT, SIGTERM, SIGHUP), or 0.
  static int firstSignal();

 private:
  void run();

  std::function<void()> onStop_;
  std::string error_;
  std::thread watcher_;
};

}  // namespace proshivon
