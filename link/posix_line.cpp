#include "link/posix_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace proshivon::posix {

LineOpen openLine(LineSystem& sys, const std::string& path) {
  const int fd = sys.open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LineOpen::failed(errno);
  if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    sys.close(fd);
    return LineOpen::failed(err);
  }
  // Not every line supports it (and root may open past it); the flock above is
  // what other well-behaved programs honour.
  sys.ioctl(fd, TIOCEXCL, nullptr);
  return LineOpen::opened(fd);
}

SystemResult closeLine(LineSystem& sys, int fd) {
  if (fd < 0) return SystemResult::failed(EBADF);
  // Released explicitly: a still-open descriptor of the same line (the
  // simulator's, say) would otherwise keep the exclusive mark, and the next
  // open by an unprivileged user would fail.
  sys.ioctl(fd, TIOCNXCL, nullptr);
  sys.flock(fd, LOCK_UN);
  // close is never retried: on Linux the descriptor is gone even after EINTR.
  if (sys.close(fd) == 0 || errno != EBADF) return SystemResult::done();
  return SystemResult::failed(EBADF);
}

namespace {

struct SpeedRow {
  std::uint32_t baud;
  speed_t speed;
};
constexpr SpeedRow kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                                {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

}  // namespace

std::uint32_t baudOfSpeed(speed_t speed) {
  for (const auto& r : kSpeeds)
    if (r.speed == speed) return r.baud;
  return 0;
}

speed_t speedOfBaud(std::uint32_t baud) {
  for (const auto& r : kSpeeds)
    if (r.baud == baud) return r.speed;
  return B0;
}

SystemResult configureRawLine(LineSystem& sys, int fd, std::uint32_t baud) {
  const speed_t speed = speedOfBaud(baud);
  if (speed == B0) return SystemResult::failed(EINVAL);
  termios t{};
  if (sys.tcgetattr(fd, &t) != 0) return SystemResult::failed(errno);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                      IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  t.c_iflag |= IGNPAR;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET | OFILL);
  t.c_lflag &=
      ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return SystemResult::failed(errno);
  return sys.tcsetattr(fd, &t) == 0 ? SystemResult::done() : SystemResult::failed(errno);
}

SystemResult raiseModemLine(LineSystem& sys, int fd, int bit) {
  return sys.ioctl(fd, TIOCMBIS, &bit) == 0 ? SystemResult::done() : SystemResult::failed(errno);
}

}  // namespace proshivon::posix
