#include "link/serial_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "frame/crc16.h"
#include "link/port_names.h"
#include "link/posix_line.h"
#include "loader/display.h"
#include "loader/settings_store.h"

namespace proshivon {

namespace {

constexpr int kOpenTries = 5;
constexpr auto kWriteTimeout = std::chrono::milliseconds(10000);

void wake(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void drain(int fd) {
  std::uint64_t value;
  [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

// The reply's FCS: crc16 of the body before it, low byte first.
bool replyFcsOk(const std::uint8_t* frame, std::uint32_t length) {
  if (length < 8) return false;
  const std::uint16_t fcs = crc16(frame + 1, length - 4);
  return frame[length - 3] == (fcs & 0xFF) && frame[length - 2] == (fcs >> 8);
}

}  // namespace

SerialPort::SerialPort(SettingsStore& settings, Display& display) : settings_(settings), display_(display) {
  portNumber = settings_.readInt(kSettingsSection, "CommNum", 1);
  readerWakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  writerWakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPort::~SerialPort() {
  std::lock_guard lock(openMutex_);
  stopThreads();
  const int fd = handle.load();
  if (fd != -1) {
    if (haveSavedLineState_ && !posix::setLineState(fd, savedLineState)) reportSystemError(errno);
    posix::closeLine(fd);
  }
  ::close(readerWakeFd_);
  ::close(writerWakeFd_);
}

void SerialPort::setPortNumber(int n) {
  portNumber = n;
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

std::uint32_t SerialPort::readIntervalMs() const {
  // (8 data bits + stop-bit code 0) x 1000 x 20 / speed: 133 ms at 1200 bit/s.
  const std::uint32_t baud = baudRate.load();
  return baud ? 160000 / baud : 0;
}

void SerialPort::reportSystemError(int err) {
  display_.messageBox(std::strerror(err), "", IconKind::Information);
}

int SerialPort::open() {
  std::lock_guard lock(openMutex_);
  const std::uint32_t speed = baudRate.load();
  stopThreads();
  const std::string name = devicePath_.empty() ? portDevice(portNumber) : devicePath_;

  if (handle != -1) {
    if (!posix::closeLine(handle)) {
      display_.messageBox("Не могу закрыть порт!", "", IconKind::Warning);
      return -1;
    }
  }
  handle = -1;
  haveSavedLineState_ = false;
  int fd = -1;
  for (int attempt = 0; attempt < kOpenTries && fd < 0; ++attempt) fd = posix::openLine(name);
  if (fd < 0) {
    lastOpenError_ = errno;
    return -1;
  }
  lastOpenError_ = 0;
  handle = fd;

  if (!posix::getLineState(fd, savedLineState)) {
    reportSystemError(errno);
    return -1;
  }
  haveSavedLineState_ = true;
  if (!posix::configureRawLine(fd, speed)) {
    reportSystemError(errno);
    return -1;
  }
  posix::flushLine(fd);
  if (devicePath_.empty()) settings_.writeInt(kSettingsSection, "CommNum", portNumber);
  startThreads();
  return fd;
}

bool SerialPort::close() {
  std::lock_guard lock(openMutex_);
  stopThreads();
  if (handle != -1) {
    if (!posix::closeLine(handle)) return false;
  }
  handle = -1;
  return true;
}

void SerialPort::startThreads() {
  // Nothing left over from the previous pair of threads asks for a write.
  sendEvent_.reset();
  writerStop_.reset();
  if (!readerRunning) {
    readerRunning = true;
    readerThread = std::thread(&SerialPort::readerLoop, this);
  }
  if (!writerRunning) {
    writerRunning = true;
    writerThread = std::thread(&SerialPort::writerLoop, this);
  }
}

void SerialPort::stopWriter() {
  if (!writerRunning) return;
  writerStop_.set();
  wake(writerWakeFd_);
  if (writerThread.joinable()) writerThread.join();
  drain(writerWakeFd_);
  writerStop_.reset();
  writerRunning = false;
}

void SerialPort::stopReader() {
  if (!readerRunning) return;
  wake(readerWakeFd_);
  if (readerThread.joinable()) readerThread.join();
  drain(readerWakeFd_);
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
  out.damagedFrame = reply_.damagedFrame;
  std::memcpy(out.bytes.data(), reply_.bytes.data(), reply_.length);
  replyReady_ = false;  // each reply is handed over once
  return true;
}

void SerialPort::deliverReply(std::uint32_t frameLength, std::uint32_t readCount) {
  const std::uint32_t length = unstuffFrame(rxBuffer, frameLength);
  {
    std::lock_guard lock(replyMutex_);
    std::memcpy(reply_.bytes.data(), rxBuffer, length);
    reply_.length = length;
    reply_.lastReadCount = readCount;
    reply_.damagedFrame = !replyFcsOk(rxBuffer, length);
    replyReady_ = true;
  }
  replyEvent_.set();
}

void SerialPort::readerLoop() {
  const int fd = handle.load();
  pendingLength = 0;
  bool lineGone = false;
  for (;;) {
    pollfd fds[2] = {{readerWakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    // A line that went away is no longer polled: it would report forever.
    const int n = ::poll(fds, lineGone ? 1 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (lineGone || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    if (fds[1].revents & POLLNVAL) {
      lineGone = true;
      continue;
    }

    // Never more than the room left behind a partly received frame.
    const std::uint32_t room = kFrameBufferSize - pendingLength;
    const ssize_t got = ::read(fd, rxBuffer + pendingLength, room);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      lineGone = true;  // EIO: hang-up, unplugged adapter
      continue;
    }
    if (got == 0) {
      lineGone = true;
      continue;
    }
    if (activityLamps) display_.signalActivity(Direction::In);

    // A new request went out since the held bytes came in: they belong to an
    // older reply and are dropped. Bytes are tagged after their read returns,
    // so a reply's own bytes always carry its request's number.
    const std::uint32_t generation = sendGeneration_.load();
    if (pendingLength > 0 && pendingGeneration_ != generation) {
      std::memmove(rxBuffer, rxBuffer + pendingLength, static_cast<std::size_t>(got));
      pendingLength = 0;
    }
    std::uint8_t echo[3];
    {
      std::lock_guard lock(txMutex_);
      std::memcpy(echo, echo_, 3);
    }
    // The frame is looked at as soon as bytes arrive: a reply is handed on the
    // moment its closing flag is in, never after a quiet interval.
    const FindResult r = findFrame(rxBuffer, pendingLength, static_cast<std::uint32_t>(got), echo);
    pendingGeneration_ = generation;
    if (r.complete) deliverReply(r.length, static_cast<std::uint32_t>(got));
  }
}

bool SerialPort::writeAll(int fd, const std::uint8_t* data, std::uint32_t length) {
  const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      display_.messageBox("FileWrite command error!", "", IconKind::Warning);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      display_.messageBox("FileWrite command error!TimeOut elapsed!", "", IconKind::Warning);
      return false;
    }
    pollfd fds[2] = {{writerWakeFd_, POLLIN, 0}, {fd, POLLOUT, 0}};
    const int p = ::poll(fds, 2, static_cast<int>(left.count()));
    if (p < 0 && errno != EINTR) {
      display_.messageBox("FileWrite command error!Unknown error!", "", IconKind::Warning);
      return false;
    }
    if (p > 0 && fds[0].revents) return false;  // stopped
  }
  return true;
}

void SerialPort::writerLoop() {
  const int fd = handle.load();
  // A line without modem control (a pseudo-terminal) is normal; only a real
  // failure is shown, and once, so that a bad line cannot flood the operator.
  bool modemControl = true;
  bool dtrReported = false, rtsReported = false;
  std::vector<std::uint8_t> frame(kFrameBufferSize);
  for (;;) {
    if (Event::waitAny(writerStop_, sendEvent_, std::chrono::milliseconds(-1)) == Event::Woken::First) return;
    std::uint32_t length;
    {
      std::lock_guard lock(txMutex_);
      length = txLength;
      std::memcpy(frame.data(), txBuffer, length);
    }
    ++sendGeneration_;
    if (modemControl) {
      for (auto [bit, reported, text] : {std::tuple{TIOCM_DTR, &dtrReported, "SETDTR command error!"},
                                         std::tuple{TIOCM_RTS, &rtsReported, "SETRTS command error!"}}) {
        const int err = posix::raiseModemLine(fd, bit);
        if (err == ENOTTY || err == EINVAL) {
          modemControl = false;
          break;
        }
        // EIO: the line has gone; the write below reports it once.
        if (err != 0 && err != EIO && !*reported) {
          *reported = true;
          display_.messageBox(text, "", IconKind::Warning);
        }
      }
    }
    const bool written = writeAll(fd, frame.data(), length);
    if (writerStop_.isSet()) return;
    if (!written) return;  // the port stays without a writer until the next open
    if (activityLamps) display_.signalActivity(Direction::Out);
    sendEvent_.reset();
  }
}

}  // namespace proshivon
