#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "cli/stop_requests.h"
#include "util/system_text.h"

namespace proshivon {

namespace {

// The handler runs on a thread that the system starts for it; it only counts
// and sets an automatic-reset event, which keeps a stop until the watcher
// takes it.
HANDLE stopEvent = nullptr;
HANDLE doneEvent = nullptr;
std::atomic<int> interrupts{0};
std::atomic<int> firstSignal_{0};
std::atomic<bool> atOnce{false};

BOOL WINAPI onControl(DWORD control) {
  int sig;
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  if (interrupts.fetch_add(1) >= 1 || atOnce.load()) std::_Exit(128 + sig);
  firstSignal_ = sig;
  ::SetEvent(stopEvent);
  // The system ends the process as soon as the handler returns from a close,
  // log-off or shut-down, and a few seconds later if it does not: waiting
  // here gives the stop that time to end the runs and write their reports;
  // the program's own exit ends this thread.
  if (sig == SIGTERM) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

StopRequests::StopRequests() {
  if (!stopEvent) stopEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  doneEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent || !doneEvent || !::SetConsoleCtrlHandler(onControl, TRUE))
    error_ = "SetConsoleCtrlHandler: " + systemErrorText(static_cast<int>(::GetLastError()));
}

StopRequests::~StopRequests() {
  endAtOnce();
  if (doneEvent) ::CloseHandle(doneEvent);
  doneEvent = nullptr;
}

void StopRequests::endAtOnce() {
  atOnce = true;
  if (watcher_.joinable()) {
    ::SetEvent(doneEvent);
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
  const HANDLE events[2] = {doneEvent, stopEvent};
  for (;;) {
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    onStop_();
  }
}

}  // namespace proshivon
