// The port on termios: eventfd wake-ups, poll, read and write.
#include <sys/ioctl.h>

#include <cerrno>

#include "link/link_timeouts.h"
#include "link/posix_line.h"
#include "link/serial_port.h"
#include "link/rfc2217_line.h"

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

struct SerialPort::Platform {
  UniqueFd readerWake;  // ends the reader's poll
  UniqueFd writerWake;  // ends a write in progress
  termios savedLineState{};
  bool haveSavedLineState = false;
  // A line behind a port server: `handle` is its end of a socket pair.
  std::unique_ptr<Rfc2217Line> net;
};

void SerialPort::PlatformDeleter::operator()(Platform* platform) const {
  delete platform;
}

SerialPort::SerialPort(LineSystem& system)
    : sys_(system),
      platform_(new Platform),
      writeTimeoutMs_(kWriteTimeout.count()),
      connectTimeoutMs_(kConnectTimeout.count()) {}

OpenResult SerialPort::openLine(const std::string& name, std::uint32_t speed, const std::atomic<bool>* stop) {
  Platform& p = *platform_;
  p.haveSavedLineState = false;

  // The wake-up sources first: threads that could not be woken could not be joined.
  for (UniqueFd* wakeFd : {&p.readerWake, &p.writerWake}) {
    if (*wakeFd) continue;
    const int fd = sys_.eventfd();
    if (fd < 0) return OpenResult::failed(OpenFailure::Other, errno);
    *wakeFd = UniqueFd(sys_, fd);
  }

  if (isNetAddress(name)) {
    const std::optional<NetAddress> address = parseNetAddress(name);
    if (!address) return OpenResult::failed(OpenFailure::Missing, EINVAL);
    auto net = std::make_unique<Rfc2217Line>();
    int fd = -1;
    const OpenResult r =
        net->connect(*address, speed, std::chrono::milliseconds(connectTimeoutMs_.load()), stop, fd);
    if (!r.ok()) return r;
    p.net = std::move(net);
    handle = fd;
    return OpenResult::success();
  }

  posix::LineOpen line = posix::LineOpen::failed(0);
  for (int attempt = 0; attempt < kOpenTries && !line.ok(); ++attempt) line = posix::openLine(sys_, name);
  if (!line.ok()) return OpenResult::failed(failureOfErrno(line.error), line.error);
  const int fd = line.fd;

  // A line that cannot be configured is no serial line: closed again, so
  // that nothing is sent into it.
  SystemResult configured = SystemResult::done();
  if (sys_.tcgetattr(fd, &p.savedLineState) != 0)
    configured = SystemResult::failed(errno);
  else
    configured = posix::configureRawLine(sys_, fd, speed);
  if (!configured.ok()) {
    posix::closeLine(sys_, fd);
    return OpenResult::failed(OpenFailure::NotSerial, configured.error);
  }
  p.haveSavedLineState = true;
  sys_.tcflush(fd);
  handle = fd;
  return OpenResult::success();
}

SystemResult SerialPort::closeLine() {
  if (platform_->net) {
    // Closing the port's end tells the line's service to close the connection.
    sys_.close(handle);
    platform_->net.reset();
    return SystemResult::done();
  }
  return posix::closeLine(sys_, handle);
}

void SerialPort::releaseLine() {
  if (platform_->net) {
    closeLine();
    return;
  }
  const int fd = handle.load();
  // Nobody is left to tell about a failure here.
  if (platform_->haveSavedLineState) sys_.tcsetattr(fd, &platform_->savedLineState);
  posix::closeLine(sys_, fd);
}

namespace {

bool wake(LineSystem& sys, int fd) {
  const std::uint64_t one = 1;
  for (;;) {
    if (sys.write(fd, &one, sizeof one) == sizeof one) return true;
    // EAGAIN: the counter is full, so the source is readable already.
    if (errno == EAGAIN) return true;
    if (errno != EINTR) return false;
  }
}

void drain(LineSystem& sys, int fd) {
  std::uint64_t value;
  while (sys.read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

void SerialPort::wakeReader() {
  wake(sys_, platform_->readerWake.get());
}

void SerialPort::wakeWriter() {
  wake(sys_, platform_->writerWake.get());
}

void SerialPort::settleWakes() {
  drain(sys_, platform_->readerWake.get());
  drain(sys_, platform_->writerWake.get());
}

void SerialPort::readerLoop() {
  const int fd = handle.load();
  const int wakeFd = platform_->readerWake.get();
  bool lineGone = false;
  // A network line ends when its connection does: told as its own fault.
  const bool net = platform_->net != nullptr;
  const LinkFault gone = net ? LinkFault::ConnectionLost : LinkFault::LineLost;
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
      // Nothing more can be read: the waiting transaction must not wait on.
      loseLink(LinkFault::ReadWaitFailed, errno);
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
      loseLink(gone, errno);
      continue;
    }
    if (got == 0) {
      lineGone = true;
      loseLink(gone, net ? ECONNRESET : EIO);
      continue;
    }
    received(buffer, static_cast<std::size_t>(got));
  }
}

SerialPort::ModemLine SerialPort::raiseModemLine(bool dtr, int& error) {
  // The server was asked to raise both lines at the connection.
  if (platform_->net) return ModemLine::NoModemControl;
  error = posix::raiseModemLine(sys_, handle.load(), dtr ? TIOCM_DTR : TIOCM_RTS).error;
  if (error == 0) return ModemLine::Raised;
  if (error == ENOTTY || error == EINVAL) return ModemLine::NoModemControl;
  if (error == EIO) return ModemLine::LineGone;
  return ModemLine::Failed;
}

SerialPort::WriteEnd SerialPort::writeAll(const std::uint8_t* data, std::uint32_t length, LinkFault& fault, int& error) {
  const int fd = handle.load();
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
      return WriteEnd::Failed;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fault = LinkFault::WriteTimedOut;
      error = ETIMEDOUT;
      return WriteEnd::Failed;
    }
    pollfd fds[2] = {{platform_->writerWake.get(), POLLIN, 0}, {fd, POLLOUT, 0}};
    const int p = sys_.poll(fds, 2, static_cast<int>(left.count()));
    if (p < 0 && errno != EINTR) {
      fault = LinkFault::WriteWaitFailed;
      error = errno;
      return WriteEnd::Failed;
    }
    if (p > 0 && fds[0].revents) return WriteEnd::Stopped;
  }
  return WriteEnd::Whole;
}

}  // namespace proshivon
