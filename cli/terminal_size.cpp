/*
 * Asks the terminal on a descriptor for its size through TIOCGWINSZ, giving 0 for a negative
 * descriptor or a failed call, and picks a drawing width from that.
 */
#include "cli/terminal_size.h"

#include <sys/ioctl.h>

#include <cstdlib>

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

int drawingColumns(int fd, int fixed) {
  if (fixed > 0) return fixed;
  if (const int n = terminalColumns(fd); n > 0) return n;
  if (const char* env = std::getenv("COLUMNS")) {
    if (const int n = std::atoi(env); n > 0) return n;
  }
  return 80;
}

}  // namespace proshivon
