#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "link/win32_line_system.h"

namespace proshivon::test {

// The link's Win32 system with an in-memory line: overlapped reads that stay
// pending until the test (the device) sends, writes that the test receives,
// and faults injected on demand. Events and waits are the system's own.
// Completion records keep their outcome in OVERLAPPED::Internal (a Win32
// code here) and InternalHigh (the count); only this fake reads them.
class FakeWin32Line final : public Win32LineSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  FakeWin32Line() {
    // What another program left on the port: nothing of it may be trusted.
    state_.DCBlength = sizeof state_;
    state_.BaudRate = 19200;
    state_.ByteSize = 7;
    state_.Parity = EVENPARITY;
    state_.StopBits = TWOSTOPBITS;
    state_.fParity = TRUE;
    state_.fOutxCtsFlow = TRUE;
    state_.fOutX = TRUE;
    state_.fInX = TRUE;
    state_.fNull = TRUE;
    state_.fAbortOnError = TRUE;
    state_.fErrorChar = TRUE;
    state_.fDtrControl = DTR_CONTROL_HANDSHAKE;
    state_.fRtsControl = RTS_CONTROL_TOGGLE;
    timeouts_.ReadIntervalTimeout = MAXDWORD;
    timeouts_.WriteTotalTimeoutConstant = 500;
    initialState_ = state_;
    initialTimeouts_ = timeouts_;
  }

  // Injections. An error of 0 is none.
  std::atomic<DWORD> openError{0};         // every createFile fails with it
  std::atomic<DWORD> setStateError{0};     // SetCommState
  std::atomic<DWORD> setTimeoutsError{0};  // SetCommTimeouts
  std::atomic<DWORD> escapeError{0};       // EscapeCommFunction
  std::atomic<bool> failEvents{false};     // CreateEvent
  std::atomic<bool> writesStall{false};    // writes stay pending until cancelled

  // What the port did.
  std::atomic<int> opens{0}, lineCloses{0}, purges{0}, cancels{0};
  std::wstring lastPath() {
    std::lock_guard lock(mutex_);
    return path_;
  }
  DCB state() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  COMMTIMEOUTS timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  bool settingsAsFound() {
    std::lock_guard lock(mutex_);
    return std::memcmp(&state_, &initialState_, sizeof state_) == 0 &&
           std::memcmp(&timeouts_, &initialTimeouts_, sizeof timeouts_) == 0;
  }
  bool lineOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  // Reads or writes under way, which a stop must have cancelled and awaited.
  int pendingOperations() {
    std::lock_guard lock(mutex_);
    return (pendingRead_.overlapped ? 1 : 0) + (pendingWrite_ ? 1 : 0);
  }

  // The device's side.
  void send(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    toLoader_.insert(toLoader_.end(), bytes.begin(), bytes.end());
    completeRead();
  }
  // Up to `count` bytes that the loader wrote, waiting up to 2 s for them.
  Bytes receive(std::size_t count) {
    std::unique_lock lock(mutex_);
    written_.wait_for(lock, std::chrono::seconds(2), [&] { return fromLoader_.size() >= count; });
    const std::size_t n = std::min(count, fromLoader_.size());
    Bytes out(fromLoader_.begin(), fromLoader_.begin() + static_cast<std::ptrdiff_t>(n));
    fromLoader_.erase(fromLoader_.begin(), fromLoader_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }
  // The adapter is pulled: a pending read ends with `error`, and so does
  // every later call on the line.
  void unplug(DWORD error = ERROR_BAD_COMMAND) {
    std::lock_guard lock(mutex_);
    lineError_ = error;
    if (pendingRead_.overlapped) finish(pendingRead_.overlapped, error, 0);
    pendingRead_ = {};
  }

  HANDLE createFile(const wchar_t* path) override {
    std::lock_guard lock(mutex_);
    path_ = path;
    ++opens;
    if (const DWORD e = openError.load()) return fail<HANDLE>(e, INVALID_HANDLE_VALUE);
    open_ = true;
    lineError_ = 0;
    return kLine;
  }
  BOOL closeHandle(HANDLE handle) override {
    if (handle != kLine) return ::CloseHandle(handle);
    std::lock_guard lock(mutex_);
    ++lineCloses;
    open_ = false;
    return TRUE;
  }
  BOOL getCommState(HANDLE, DCB* state) override {
    std::lock_guard lock(mutex_);
    *state = state_;
    return TRUE;
  }
  BOOL setCommState(HANDLE, DCB* state) override {
    std::lock_guard lock(mutex_);
    if (const DWORD e = setStateError.load()) return fail<BOOL>(e, FALSE);
    state_ = *state;
    return TRUE;
  }
  BOOL getCommTimeouts(HANDLE, COMMTIMEOUTS* timeouts) override {
    std::lock_guard lock(mutex_);
    *timeouts = timeouts_;
    return TRUE;
  }
  BOOL setCommTimeouts(HANDLE, COMMTIMEOUTS* timeouts) override {
    std::lock_guard lock(mutex_);
    if (const DWORD e = setTimeoutsError.load()) return fail<BOOL>(e, FALSE);
    timeouts_ = *timeouts;
    return TRUE;
  }
  BOOL setupComm(HANDLE, DWORD, DWORD) override { return TRUE; }
  BOOL purgeComm(HANDLE, DWORD) override {
    ++purges;
    return TRUE;
  }
  BOOL escapeCommFunction(HANDLE, DWORD) override {
    std::lock_guard lock(mutex_);
    if (lineError_) return fail<BOOL>(lineError_, FALSE);
    if (const DWORD e = escapeError.load()) return fail<BOOL>(e, FALSE);
    return TRUE;
  }
  BOOL readFile(HANDLE, void* buffer, DWORD count, OVERLAPPED* overlapped) override {
    std::lock_guard lock(mutex_);
    if (lineError_) return fail<BOOL>(lineError_, FALSE);
    pendingRead_ = {static_cast<std::uint8_t*>(buffer), count, overlapped};
    overlapped->Internal = kPending;
    // Data at hand: done at once, as the system may do.
    if (completeRead()) return TRUE;
    return fail<BOOL>(ERROR_IO_PENDING, FALSE);
  }
  BOOL writeFile(HANDLE, const void* buffer, DWORD count, OVERLAPPED* overlapped) override {
    std::lock_guard lock(mutex_);
    if (lineError_) return fail<BOOL>(lineError_, FALSE);
    overlapped->Internal = kPending;
    if (writesStall) {
      pendingWrite_ = overlapped;
    } else {
      // Pending, yet done before the writer waits: the other path of a write.
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      fromLoader_.insert(fromLoader_.end(), bytes, bytes + count);
      written_.notify_all();
      finish(overlapped, 0, count);
    }
    return fail<BOOL>(ERROR_IO_PENDING, FALSE);
  }
  BOOL getOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* count, BOOL wait) override {
    if (wait) ::WaitForSingleObject(overlapped->hEvent, INFINITE);
    std::lock_guard lock(mutex_);
    if (overlapped->Internal == kPending) return fail<BOOL>(ERROR_IO_INCOMPLETE, FALSE);
    if (overlapped->Internal != 0) return fail<BOOL>(static_cast<DWORD>(overlapped->Internal), FALSE);
    *count = static_cast<DWORD>(overlapped->InternalHigh);
    return TRUE;
  }
  BOOL cancelIoEx(HANDLE, OVERLAPPED* overlapped) override {
    std::lock_guard lock(mutex_);
    if (pendingRead_.overlapped == overlapped) {
      finish(overlapped, ERROR_OPERATION_ABORTED, 0);
      pendingRead_ = {};
    } else if (pendingWrite_ == overlapped) {
      finish(overlapped, ERROR_OPERATION_ABORTED, 0);
      pendingWrite_ = nullptr;
    } else {
      return fail<BOOL>(ERROR_NOT_FOUND, FALSE);
    }
    ++cancels;
    return TRUE;
  }
  HANDLE createEvent(BOOL manualReset, BOOL initiallySet) override {
    if (failEvents) return fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    return ::CreateEventW(nullptr, manualReset, initiallySet, nullptr);
  }
  BOOL setEvent(HANDLE event) override { return ::SetEvent(event); }
  BOOL resetEvent(HANDLE event) override { return ::ResetEvent(event); }
  DWORD waitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD timeoutMs) override {
    return ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  }

 private:
  static constexpr ULONG_PTR kPending = 0x103;  // STATUS_PENDING
  inline static const HANDLE kLine = reinterpret_cast<HANDLE>(std::intptr_t{0x4A4});

  struct PendingRead {
    std::uint8_t* buffer = nullptr;
    DWORD count = 0;
    OVERLAPPED* overlapped = nullptr;
  };

  template <typename T>
  static T fail(DWORD error, T result) {
    ::SetLastError(error);
    return result;
  }
  static void finish(OVERLAPPED* overlapped, DWORD error, DWORD count) {
    overlapped->Internal = error;
    overlapped->InternalHigh = count;
    ::SetEvent(overlapped->hEvent);
  }
  // Under mutex_: hands what has arrived to a pending read.
  bool completeRead() {
    if (!pendingRead_.overlapped || toLoader_.empty()) return false;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(pendingRead_.count, toLoader_.size()));
    std::copy_n(toLoader_.begin(), n, pendingRead_.buffer);
    toLoader_.erase(toLoader_.begin(), toLoader_.begin() + n);
    finish(pendingRead_.overlapped, 0, n);
    pendingRead_ = {};
    return true;
  }

  std::mutex mutex_;
  std::condition_variable written_;
  std::wstring path_;
  bool open_ = false;
  DWORD lineError_ = 0;
  DCB state_{}, initialState_{};
  COMMTIMEOUTS timeouts_{}, initialTimeouts_{};
  std::deque<std::uint8_t> toLoader_;
  std::deque<std::uint8_t> fromLoader_;
  PendingRead pendingRead_;
  OVERLAPPED* pendingWrite_ = nullptr;
};

}  // namespace proshivon::test
