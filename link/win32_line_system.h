#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace proshivon {

// Every system call of the serial link on Windows, and nothing else. Results
// as the system gives them, with the code in GetLastError, so that a test can
// stand in for the system and inject a refused configuration, a failed read,
// a write that never completes or a line without modem control.
class Win32LineSystem {
 public:
  virtual ~Win32LineSystem() = default;
  // Read and write, no sharing (the exclusive open), existing devices only,
  // overlapped. INVALID_HANDLE_VALUE on failure.
  virtual HANDLE createFile(const wchar_t* path) = 0;
  virtual BOOL closeHandle(HANDLE handle) = 0;
  virtual BOOL getCommState(HANDLE line, DCB* state) = 0;
  virtual BOOL setCommState(HANDLE line, DCB* state) = 0;
  virtual BOOL getCommTimeouts(HANDLE line, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL setCommTimeouts(HANDLE line, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL setupComm(HANDLE line, DWORD inQueue, DWORD outQueue) = 0;
  virtual BOOL purgeComm(HANDLE line, DWORD flags) = 0;
  virtual BOOL escapeCommFunction(HANDLE line, DWORD function) = 0;
  // Overlapped only: FALSE with ERROR_IO_PENDING while under way.
  virtual BOOL readFile(HANDLE line, void* buffer, DWORD count, OVERLAPPED* overlapped) = 0;
  virtual BOOL writeFile(HANDLE line, const void* buffer, DWORD count, OVERLAPPED* overlapped) = 0;
  virtual BOOL getOverlappedResult(HANDLE line, OVERLAPPED* overlapped, DWORD* count, BOOL wait) = 0;
  virtual BOOL cancelIoEx(HANDLE line, OVERLAPPED* overlapped) = 0;
  // Unnamed events.
  virtual HANDLE createEvent(BOOL manualReset, BOOL initiallySet) = 0;
  virtual BOOL setEvent(HANDLE event) = 0;
  virtual BOOL resetEvent(HANDLE event) = 0;
  virtual DWORD waitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD timeoutMs) = 0;
};

// The operating system itself.
Win32LineSystem& win32LineSystem();

}  // namespace proshivon
