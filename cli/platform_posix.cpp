#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "cli/platform.h"
#include "cli/terminal_size.h"

namespace proshivon::platform {

void prepareConsole() {}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool isTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

bool takesCursorMoves(std::FILE*) {
  return true;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string hostName() {
  char buf[256] = {};
  return ::gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
}

int appendLine(const std::string& path, const std::string& line) {
  // Never waits: a FIFO without a reader is ENXIO, a full one EAGAIN (a line
  // up to PIPE_BUF goes whole or not at all).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return errno;
  const std::string text = line + "\n";
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = whole ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && err == 0) return errno;
  return err;
}

std::FILE* openForWriting(const std::string& path) {
  // Opened without waiting: a FIFO without a reader is ENXIO at once, instead
  // of an open that waits for one. Writes then wait as usual, for a live
  // viewer that reads slower than the line.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

}  // namespace proshivon::platform

namespace proshivon {

int terminalColumns(int fd) {
  if (fd < 0) return 0;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int terminalRows(int fd) {
  if (fd < 0) return 0;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

}  // namespace proshivon
