#include "link/serial_port.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "link/link_timeouts.h"
#include "link/port_names.h"
#include "link/posix_line.h"

namespace proshivon {

namespace {

OpenFailure failureOfErrno(int err) {
  switch (err) {
    case EBUSY:
      return OpenFailure::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenFailure::Missing;
    case EACCES:
    case EPERM:
      return OpenFailure::NoPermission;
    default:
      return OpenFailure::Other;
  }
}

}  // namespace

SerialPort::SerialPort(LineSystem& system) : sys_(system), writeTimeoutMs_(kWriteTimeout.count()) {}

SerialPort::~SerialPort() {
  std::lock_guard lock(openMutex_);
  setListener(nullptr);  // whoever listened may already be gone
  stopThreads();
  const int fd = handle.load();
  if (fd != -1) {
    // Nobody is left to tell about a failure here.
    if (haveSavedLineState_) sys_.tcsetattr(fd, &savedLineState);
    posix::closeLine(sys_, fd);
  }
}

void SerialPort::setListener(PortListener* listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = listener;
}

void SerialPort::tell(LinkFault fault, int error) {
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_->onLinkFault(fault, error);
}

void SerialPort::activity(Direction direction) {
  if (!activityLamps) return;
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_->onActivity(direction);
}

void SerialPort::traffic(Direction direction, const std::uint8_t* data, std::size_t length) {
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_->onTraffic(direction, data, length, baudRate.load());
}

void SerialPort::setDevicePath(const std::string& path) {
  std::lock_guard lock(openMutex_);
  devicePath_ = path;
}

std::string SerialPort::devicePath() const {
  std::lock_guard lock(openMutex_);
  return devicePath_;
}

std::string SerialPort::deviceName() const {
  std::lock_guard lock(openMutex_);
  return devicePath_.empty() ? portDevice(portNumber) : devicePath_;
}

OpenResult SerialPort::open() {
  std::lock_guard lock(openMutex_);
  return openLocked();
}

OpenResult SerialPort::openLocked() {
  const std::uint32_t speed = baudRate.load();
  stopThreads();
  const std::string name = devicePath_.empty() ? portDevice(portNumber) : devicePath_;

  if (handle != -1) {
    if (!posix::closeLine(sys_, handle)) return {OpenFailure::CloseRefused, errno};
  }
  handle = -1;
  haveSavedLineState_ = false;

  // The wake-up sources first: threads that could not be woken could not be joined.
  for (UniqueFd* wakeFd : {&readerWake_, &writerWake_}) {
    if (*wakeFd) continue;
    const int fd = sys_.eventfd();
    if (fd < 0) return {OpenFailure::Other, errno};
    *wakeFd = UniqueFd(sys_, fd);
  }

  int fd = -1;
  int err = 0;
  for (int attempt = 0; attempt < kOpenTries && fd < 0; ++attempt) {
    fd = posix::openLine(sys_, name);
    if (fd < 0) err = errno;
  }
  if (fd < 0) return {failureOfErrno(err), err};

  // A line that cannot be configured is no serial line: closed again, so
  // that nothing is sent into it.
  if (sys_.tcgetattr(fd, &savedLineState) != 0 || !posix::configureRawLine(sys_, fd, speed)) {
    err = errno;
    posix::closeLine(sys_, fd);
    return {OpenFailure::NotSerial, err};
  }
  haveSavedLineState_ = true;
  sys_.tcflush(fd);
  handle = fd;
  linkLost_ = false;
  startThreads();
  return {};
}

bool SerialPort::close() {
  std::lock_guard lock(openMutex_);
  return closeLocked();
}

bool SerialPort::closeLocked() {
  stopThreads();
  if (handle != -1) {
    if (!posix::closeLine(sys_, handle)) return false;
  }
  handle = -1;
  return true;
}

void SerialPort::startThreads() {
  // Nothing left over from the previous pair of threads asks for a write.
  sendEvent_.reset();
  writerStop_.reset();
  decoder_.reset();
  readerRunning = true;
  readerThread = std::thread(&SerialPort::readerLoop, this);
  writerRunning = true;
  writerThread = std::thread(&SerialPort::writerLoop, this);
}

bool SerialPort::wake(int fd) {
  const std::uint64_t one = 1;
  for (;;) {
    if (sys_.write(fd, &one, sizeof one) == sizeof one) return true;
    // EAGAIN: the counter is full, so the source is readable already.
    if (errno == EAGAIN) return true;
    if (errno != EINTR) return false;
  }
}

void SerialPort::drain(int fd) {
  std::uint64_t value;
  while (sys_.read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

void SerialPort::stopWriter() {
  if (!writerRunning) return;
  // The event alone ends the wait for a request; the wake-up source ends a
  // write that waits for room. A failed wake cannot leave the join waiting:
  // the write gives up at its own time-out.
  writerStop_.set();
  wake(writerWake_.get());
  if (writerThread.joinable()) writerThread.join();
  drain(writerWake_.get());
  writerStop_.reset();
  writerRunning = false;
}

void SerialPort::stopReader() {
  if (!readerRunning) return;
  readerStop_ = true;
  wake(readerWake_.get());
  if (readerThread.joinable()) readerThread.join();
  drain(readerWake_.get());
  readerStop_ = false;
  readerRunning = false;
}

void SerialPort::stopThreads() {
  stopWriter();
  stopReader();
}

void SerialPort::setRequest(const std::uint8_t* stuffed, std::uint32_t length) {
  std::lock_guard lock(txMutex_);
  length = std::min(length, kFrameBufferSize);
  std::memcpy(txBuffer, stuffed, length);
  txLength = length;
  std::memcpy(echo_, txBuffer + 1, 3);
}

bool SerialPort::takeReply(Reply& out) {
  std::lock_guard lock(replyMutex_);
  if (!replyReady_) return false;
  out.length = reply_.length;
  out.lastReadCount = reply_.lastReadCount;
  out.check = reply_.check;
  std::memcpy(out.bytes.data(), reply_.bytes.data(), reply_.length);
  replyReady_ = false;  // each reply is handed over once
  return true;
}

void SerialPort::deliverReply(std::uint32_t readCount) {
  {
    std::lock_guard lock(replyMutex_);
    std::memcpy(reply_.bytes.data(), decoder_.frame(), decoder_.length());
    reply_.length = decoder_.length();
    reply_.lastReadCount = readCount;
    reply_.check = checkReply(decoder_.frame(), decoder_.length());
    replyReady_ = true;
  }
  replyEvent_.set();
}

void SerialPort::loseLink(LinkFault fault, int error) {
  {
    // Told once, and told before the flag is seen: the sender's own words on
    // the loss come after the port's. The listener never waits, so holding
    // the lock across it is short.
    std::lock_guard lock(lossMutex_);
    if (!linkLost_) {
      tell(fault, error);
      linkLost_ = true;
    }
  }
  // Wakes a sender that waits for a reply which can no longer come.
  replyEvent_.set();
}

void SerialPort::readerLoop() {
  const int fd = handle.load();
  const int wakeFd = readerWake_.get();
  bool lineGone = false;
  std::uint8_t buffer[kFrameBufferSize];
  for (;;) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    // A line that went away is no longer polled: it would report forever.
    // The bound is a safety net only: the wake-up source ends the poll at
    // once, and should writing to it ever fail, the stop flag still ends the
    // thread.
    const int n = sys_.poll(fds, lineGone ? 1 : 2, kReaderStopCheckMs);
    if (readerStop_) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (lineGone || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    if (fds[1].revents & POLLNVAL) {
      lineGone = true;
      loseLink(LinkFault::LineLost, EBADF);
      continue;
    }

    const ssize_t got = sys_.read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      lineGone = true;  // EIO: hang-up, unplugged adapter
      loseLink(LinkFault::LineLost, errno);
      continue;
    }
    if (got == 0) {
      lineGone = true;
      loseLink(LinkFault::LineLost, EIO);
      continue;
    }
    activity(Direction::In);
    traffic(Direction::In, buffer, static_cast<std::size_t>(got));

    // A new request went out since the held bytes came in: they belong to an
    // older reply and are dropped. Bytes are tagged after their read returns,
    // so a reply's own bytes always carry its request's number.
    const std::uint32_t generation = sendGeneration_.load();
    if (decoder_.pending() > 0 && pendingGeneration_ != generation) decoder_.reset();
    {
      std::lock_guard lock(txMutex_);
      decoder_.expect(echo_);
    }
    pendingGeneration_ = generation;
    // The frame is looked at as soon as bytes arrive: a reply is handed on the
    // moment its closing flag is in, never after a quiet interval.
    if (decoder_.feed({buffer, static_cast<std::size_t>(got)})) deliverReply(static_cast<std::uint32_t>(got));
  }
}

bool SerialPort::writeAll(int fd, const std::uint8_t* data, std::uint32_t length, LinkFault& fault,
                          int& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMs_.load());
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t n = sys_.write(fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      fault = LinkFault::WriteFailed;
      error = errno;
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fault = LinkFault::WriteTimedOut;
      error = ETIMEDOUT;
      return false;
    }
    pollfd fds[2] = {{writerWake_.get(), POLLIN, 0}, {fd, POLLOUT, 0}};
    const int p = sys_.poll(fds, 2, static_cast<int>(left.count()));
    if (p < 0 && errno != EINTR) {
      fault = LinkFault::WriteFailed;
      error = errno;
      return false;
    }
    if (p > 0 && fds[0].revents) return true;  // stopped: the caller sees the stop
  }
  return true;
}

void SerialPort::writerLoop() {
  const int fd = handle.load();
  // A line without modem control (a pseudo-terminal) is normal; only a real
  // failure is told, and once, so that a bad line cannot flood the operator.
  bool modemControl = true;
  bool dtrReported = false, rtsReported = false;
  std::vector<std::uint8_t> frame(kFrameBufferSize);
  for (;;) {
    if (Event::waitAny(writerStop_, sendEvent_, std::chrono::milliseconds(-1)) == Event::Woken::First) return;
    // Cleared on waking, before the frame is read: a resend asked for while
    // this one is written is not lost.
    sendEvent_.reset();
    std::uint32_t length;
    {
      std::lock_guard lock(txMutex_);
      length = txLength;
      std::memcpy(frame.data(), txBuffer, length);
    }
    ++sendGeneration_;
    if (modemControl) {
      for (auto [bit, reported, fault] : {std::tuple{TIOCM_DTR, &dtrReported, LinkFault::SetDtrFailed},
                                          std::tuple{TIOCM_RTS, &rtsReported, LinkFault::SetRtsFailed}}) {
        const int err = posix::raiseModemLine(sys_, fd, bit);
        if (err == ENOTTY || err == EINVAL) {
          modemControl = false;
          break;
        }
        // EIO: the line has gone; the write below tells it once.
        if (err != 0 && err != EIO && !*reported) {
          *reported = true;
          tell(fault, err);
        }
      }
    }
    LinkFault fault = LinkFault::WriteFailed;
    int error = 0;
    const bool written = writeAll(fd, frame.data(), length, fault, error);
    if (writerStop_.isSet()) return;
    if (!written) {
      // The port stays without a writer until the next open.
      loseLink(fault, error);
      return;
    }
    activity(Direction::Out);
    traffic(Direction::Out, frame.data(), length);
  }
}

}  // namespace proshivon
