#include "cli/terminal_size.h"

#include <sys/ioctl.h>

namespace proshivon {

int terminalColumns(int fd) {
  if (fd < 0) return 0;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace proshivon
