// The port on the Win32 serial interface: overlapped reads and writes, each
// thread woken by an event of its own. The receive path is overlapped
// ReadFile alone, with the read-interval time-out; no line-event wait, which
// some drivers (and Wine on a pseudo-terminal) cannot serve.
#include <cstdint>
#include <string>

#include "link/link_timeouts.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "link/win32_line_system.h"
#include "util/wide_text.h"

namespace proshivon {

namespace {

OpenFailure failureOfError(DWORD err) {
  switch (err) {
    // Opened without sharing: a port that another program holds is refused so.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenFailure::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DEV_NOT_EXIST:
      return OpenFailure::Missing;
    default:
      return OpenFailure::Other;
  }
}

int lastError() {
  return static_cast<int>(::GetLastError());
}

}  // namespace

struct SerialPort::Platform {
  explicit Platform(Win32LineSystem& system) : sys(system) {}
  Win32LineSystem& sys;
  // Manual-reset events, made once, before the first open: threads that could
  // not be woken could not be joined.
  HANDLE readerWake = nullptr;  // ends the reader's wait for its read
  HANDLE writerWake = nullptr;  // ends a write in progress
  HANDLE readDone = nullptr;    // the reader's OVERLAPPED
  HANDLE writeDone = nullptr;   // the writer's OVERLAPPED
  DCB savedLineState{};
  bool haveSavedLineState = false;
  COMMTIMEOUTS savedTimeouts{};
  bool haveSavedTimeouts = false;
};

void SerialPort::PlatformDeleter::operator()(Platform* platform) const {
  for (HANDLE event : {platform->readerWake, platform->writerWake, platform->readDone, platform->writeDone})
    if (event) platform->sys.closeHandle(event);
  delete platform;
}

SerialPort::SerialPort(LineSystem& system)
    : sys_(system),
      platform_(new Platform(system)),
      writeTimeoutMs_(kWriteTimeout.count()),
      connectTimeoutMs_(kConnectTimeout.count()) {}

OpenResult SerialPort::openLine(const std::string& name, std::uint32_t speed, const std::atomic<bool>*) {
  Platform& p = *platform_;
  p.haveSavedLineState = false;
  p.haveSavedTimeouts = false;
  // No network lines here: a port server's own driver makes them COM ports.
  if (isNetAddress(name)) return OpenResult::failed(OpenFailure::NetUnavailable, ERROR_NOT_SUPPORTED);

  for (HANDLE* event : {&p.readerWake, &p.writerWake, &p.readDone, &p.writeDone}) {
    if (*event) continue;
    *event = sys_.createEvent(TRUE, FALSE);
    if (!*event) return OpenResult::failed(OpenFailure::Other, lastError());
  }

  const std::wstring path = widen(name);
  HANDLE line = INVALID_HANDLE_VALUE;
  int err = 0;
  for (int attempt = 0; attempt < kOpenTries && line == INVALID_HANDLE_VALUE; ++attempt) {
    line = sys_.createFile(path.c_str());
    if (line == INVALID_HANDLE_VALUE) err = lastError();
  }
  if (line == INVALID_HANDLE_VALUE) return OpenResult::failed(failureOfError(static_cast<DWORD>(err)), err);

  // A line that cannot be configured is no serial line: closed again, so
  // that nothing is sent into it.
  auto notSerial = [&](bool restore) {
    const int code = lastError();
    if (restore) sys_.setCommState(line, &p.savedLineState);
    sys_.closeHandle(line);
    return OpenResult::failed(OpenFailure::NotSerial, code);
  };
  DCB state{};
  state.DCBlength = sizeof state;
  if (!sys_.getCommState(line, &state)) return notSerial(false);
  p.savedLineState = state;

  // 8N1, binary, no flow control, DTR and RTS held on. Nothing that another
  // program may have left is trusted: parity checking, a NUL filter, an
  // error character or abort-on-error would each drop or hold back bytes
  // of a binary protocol.
  state.BaudRate = speed;
  state.ByteSize = 8;
  state.Parity = NOPARITY;
  state.StopBits = ONESTOPBIT;
  state.fBinary = TRUE;
  state.fParity = FALSE;
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDtrControl = DTR_CONTROL_ENABLE;
  state.fDsrSensitivity = FALSE;
  state.fTXContinueOnXoff = TRUE;
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fErrorChar = FALSE;
  state.fNull = FALSE;
  state.fRtsControl = RTS_CONTROL_ENABLE;
  state.fAbortOnError = FALSE;
  if (!sys_.setCommState(line, &state)) return notSerial(false);

  // Queue sizes are a request to the driver, which may keep its own.
  sys_.setupComm(line, kFrameBufferSize, kFrameBufferSize);
  p.haveSavedTimeouts = sys_.getCommTimeouts(line, &p.savedTimeouts) != FALSE;
  // A read returns once the line has been quiet for the interval after its
  // first byte; it never returns empty. No write time-out: the writer keeps
  // its own.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = readIntervalMs(speed);
  if (!sys_.setCommTimeouts(line, &timeouts)) return notSerial(true);

  sys_.purgeComm(line, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  p.haveSavedLineState = true;
  handle = line;
  return OpenResult::success();
}

SystemResult SerialPort::closeLine() {
  return sys_.closeHandle(handle.load()) ? SystemResult::done() : SystemResult::failed(lastError());
}

void SerialPort::releaseLine() {
  const HANDLE line = handle.load();
  Platform& p = *platform_;
  // Nobody is left to tell about a failure here.
  if (p.haveSavedLineState) sys_.setCommState(line, &p.savedLineState);
  if (p.haveSavedTimeouts) sys_.setCommTimeouts(line, &p.savedTimeouts);
  sys_.closeHandle(line);
}

void SerialPort::wakeReader() {
  sys_.setEvent(platform_->readerWake);
}

void SerialPort::wakeWriter() {
  sys_.setEvent(platform_->writerWake);
}

void SerialPort::settleWakes() {
  sys_.resetEvent(platform_->readerWake);
  sys_.resetEvent(platform_->writerWake);
}

void SerialPort::readerLoop() {
  const HANDLE line = handle.load();
  const Platform& p = *platform_;
  std::uint8_t buffer[kFrameBufferSize];
  for (;;) {
    if (readerStop_) return;
    OVERLAPPED overlapped{};
    overlapped.hEvent = p.readDone;
    sys_.resetEvent(p.readDone);
    if (!sys_.readFile(line, buffer, sizeof buffer, &overlapped)) {
      const int err = lastError();
      if (err != ERROR_IO_PENDING) {
        // The adapter went away (or the driver refuses reads): the port
        // stays without a reader until the next open.
        loseLink(LinkFault::LineLost, err);
        return;
      }
      const HANDLE waits[2] = {p.readerWake, p.readDone};
      const DWORD woken = sys_.waitForMultipleObjects(2, waits, INFINITE);
      if (woken != WAIT_OBJECT_0 + 1) {
        const int waitError = lastError();
        // The read is cancelled and waited for before its buffer goes.
        DWORD ignored = 0;
        sys_.cancelIoEx(line, &overlapped);
        sys_.getOverlappedResult(line, &overlapped, &ignored, TRUE);
        if (woken != WAIT_OBJECT_0) loseLink(LinkFault::ReadWaitFailed, waitError);
        return;
      }
    }
    DWORD got = 0;
    // A read that ended in an error: the adapter went away.
    if (!sys_.getOverlappedResult(line, &overlapped, &got, FALSE)) {
      loseLink(LinkFault::LineLost, lastError());
      return;
    }
    // The interval time-out never ends a read before its first byte; an empty
    // one comes only from a line that has gone, and would repeat at once.
    if (got == 0) {
      loseLink(LinkFault::LineLost, ERROR_HANDLE_EOF);
      return;
    }
    received(buffer, got);
  }
}

SerialPort::ModemLine SerialPort::raiseModemLine(bool dtr, int& error) {
  if (sys_.escapeCommFunction(handle.load(), dtr ? SETDTR : SETRTS)) return ModemLine::Raised;
  error = lastError();
  switch (error) {
    case ERROR_NOT_SUPPORTED:  // a line without modem control (a pseudo-terminal under Wine)
    case ERROR_INVALID_FUNCTION:
      return ModemLine::NoModemControl;
    case ERROR_BAD_COMMAND:  // an unplugged USB adapter
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
      return ModemLine::LineGone;
    default:
      return ModemLine::Failed;
  }
}

SerialPort::WriteEnd SerialPort::writeAll(const std::uint8_t* data, std::uint32_t length, LinkFault& fault, int& error) {
  const HANDLE line = handle.load();
  const Platform& p = *platform_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMs_.load());
  std::uint32_t done = 0;
  while (done < length) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = p.writeDone;
    sys_.resetEvent(p.writeDone);
    if (!sys_.writeFile(line, data + done, length - done, &overlapped)) {
      if (const int err = lastError(); err != ERROR_IO_PENDING) {
        fault = LinkFault::WriteFailed;
        error = err;
        return WriteEnd::Failed;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const HANDLE waits[2] = {p.writerWake, p.writeDone};
      const DWORD woken =
          sys_.waitForMultipleObjects(2, waits, static_cast<DWORD>(left.count() > 0 ? left.count() : 0));
      if (woken != WAIT_OBJECT_0 + 1) {
        const int waitError = lastError();
        // The write is cancelled and waited for before its frame goes.
        DWORD ignored = 0;
        sys_.cancelIoEx(line, &overlapped);
        sys_.getOverlappedResult(line, &overlapped, &ignored, TRUE);
        if (woken == WAIT_OBJECT_0) return WriteEnd::Stopped;
        fault = woken == WAIT_TIMEOUT ? LinkFault::WriteTimedOut : LinkFault::WriteWaitFailed;
        error = woken == WAIT_TIMEOUT ? ERROR_TIMEOUT : waitError;
        return WriteEnd::Failed;
      }
    }
    DWORD written = 0;
    if (!sys_.getOverlappedResult(line, &overlapped, &written, FALSE)) {
      fault = LinkFault::WriteFailed;
      error = lastError();
      return WriteEnd::Failed;
    }
    // Without a write time-out a write ends whole; a short one is carried on
    // within the same deadline.
    done += written;
    if (written == 0 && std::chrono::steady_clock::now() >= deadline) {
      fault = LinkFault::WriteTimedOut;
      error = ERROR_TIMEOUT;
      return WriteEnd::Failed;
    }
  }
  return WriteEnd::Whole;
}

}  // namespace proshivon
