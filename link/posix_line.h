#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

#include "link/line_system.h"
#include "util/system_result.h"

// The serial line on termios, built on the link's system seam.
namespace proshivon::posix {

// A line opened, or why not.
struct LineOpen {
  static LineOpen opened(int fd) { return {fd, 0}; }
  static LineOpen failed(int error) { return {-1, error}; }

  int fd = -1;
  int error = 0;  // EBUSY when another program holds the line
  bool ok() const { return fd >= 0; }
};

// Opens a line for exclusive use: O_NOCTTY|O_CLOEXEC|O_NONBLOCK, then a
// non-blocking exclusive flock and TIOCEXCL.
LineOpen openLine(LineSystem& sys, const std::string& path);

// Releases TIOCEXCL and the flock, then closes.
SystemResult closeLine(LineSystem& sys, int fd);

// Raw 8N1 at `baud`: no echo, no canonical mode, no signals, no output
// processing, no XON/XOFF, no RTS/CTS, CLOCAL|CREAD. Every flag is set
// explicitly; nothing is trusted from the line's previous state. EINVAL for a
// rate that is not supported, ENOTTY for something that is no serial line.
SystemResult configureRawLine(LineSystem& sys, int fd, std::uint32_t baud);

// Raises DTR or RTS; a line without modem control answers ENOTTY or EINVAL.
SystemResult raiseModemLine(LineSystem& sys, int fd, int bit);

// Bit rate of a termios speed code, or 0.
std::uint32_t baudOfSpeed(speed_t speed);
speed_t speedOfBaud(std::uint32_t baud);

}  // namespace proshivon::posix
