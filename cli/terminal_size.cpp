#include "cli/terminal_size.h"

#include <cstdlib>

namespace proshivon {

int drawingColumns(int fd, int fixed) {
  if (fixed > 0) return fixed;
  if (const int n = terminalColumns(fd); n > 0) return n;
  if (const char* env = std::getenv("COLUMNS")) {
    if (const int n = std::atoi(env); n > 0) return n;
  }
  return 80;
}

}  // namespace proshivon
