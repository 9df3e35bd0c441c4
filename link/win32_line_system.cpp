/*
 * Forwards each Win32LineSystem call straight to the matching Windows function. Only a few
 * arguments are fixed here: an exclusive, overlapped open of an existing path, unnamed events with
 * default security, and waits that end on any one handle. win32LineSystem hands out a single
 * instance, and platformLineSystem returns that same object as a LineSystem.
 */
#include "link/win32_line_system.h"

#include "link/serial_port.h"

namespace proshivon {

namespace {

class SystemLine final : public Win32LineSystem {
 public:
  HANDLE createFile(const wchar_t* path) override {
    // Share mode 0 makes the open exclusive: while another holder has the port, the open fails,
    // and openLine reports this as Busy.
    return ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  }
  BOOL closeHandle(HANDLE handle) override { return ::CloseHandle(handle); }
  BOOL getCommState(HANDLE line, DCB* state) override { return ::GetCommState(line, state); }
  BOOL setCommState(HANDLE line, DCB* state) override { return ::SetCommState(line, state); }
  BOOL getCommTimeouts(HANDLE line, COMMTIMEOUTS* timeouts) override {
    return ::GetCommTimeouts(line, timeouts);
  }
  BOOL setCommTimeouts(HANDLE line, COMMTIMEOUTS* timeouts) override {
    return ::SetCommTimeouts(line, timeouts);
  }
  BOOL setupComm(HANDLE line, DWORD inQueue, DWORD outQueue) override {
    return ::SetupComm(line, inQueue, outQueue);
  }
  BOOL purgeComm(HANDLE line, DWORD flags) override { return ::PurgeComm(line, flags); }
  BOOL escapeCommFunction(HANDLE line, DWORD function) override {
    return ::EscapeCommFunction(line, function);
  }
  BOOL readFile(HANDLE line, void* buffer, DWORD count, OVERLAPPED* overlapped) override {
    // The count pointer is null because the call is overlapped; the byte count comes later from
    // getOverlappedResult.
    return ::ReadFile(line, buffer, count, nullptr, overlapped);
  }
  BOOL writeFile(HANDLE line, const void* buffer, DWORD count, OVERLAPPED* overlapped) override {
    return ::WriteFile(line, buffer, count, nullptr, overlapped);
  }
  BOOL getOverlappedResult(HANDLE line, OVERLAPPED* overlapped, DWORD* count, BOOL wait) override {
    return ::GetOverlappedResult(line, overlapped, count, wait);
  }
  BOOL cancelIoEx(HANDLE line, OVERLAPPED* overlapped) override { return ::CancelIoEx(line, overlapped); }
  HANDLE createEvent(BOOL manualReset, BOOL initiallySet) override {
    return ::CreateEventW(nullptr, manualReset, initiallySet, nullptr);
  }
  BOOL setEvent(HANDLE event) override { return ::SetEvent(event); }
  BOOL resetEvent(HANDLE event) override { return ::ResetEvent(event); }
  DWORD waitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD timeoutMs) override {
    // FALSE waits for any one handle, so the result tells which handle fired: WAIT_OBJECT_0 for
    // the wake event, WAIT_OBJECT_0 + 1 for the finished I/O.
    return ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  }
};

}  // namespace

Win32LineSystem& win32LineSystem() {
  // A function-local static is built on the first call, and that first build is thread-safe.
  static SystemLine system;
  return system;
}

LineSystem& platformLineSystem() {
  return win32LineSystem();
}

}  // namespace proshivon
