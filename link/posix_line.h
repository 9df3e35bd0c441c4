#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

#include "link/line_system.h"

// The serial line on termios, built on the link's system seam.
namespace proshivon::posix {

// Opens a line for exclusive use: O_NOCTTY|O_CLOEXEC|O_NONBLOCK, then a
// non-blocking exclusive flock and TIOCEXCL. Returns the descriptor, or -1 with
// errno set (EBUSY when another program holds the line).
int openLine(LineSystem& sys, const std::string& path);

// Releases TIOCEXCL and the flock, then closes. False when the system refused.
bool closeLine(LineSystem& sys, int fd);

// Raw 8N1 at `baud`: no echo, no canonical mode, no signals, no output
// processing, no XON/XOFF, no RTS/CTS, CLOCAL|CREAD. Every flag is set
// explicitly; nothing is trusted from the line's previous state. False with
// errno set (EINVAL for a rate that is not supported, ENOTTY for something
// that is no serial line).
bool configureRawLine(LineSystem& sys, int fd, std::uint32_t baud);

// Raises DTR or RTS. Returns 0 on success, or the errno; a line without
// modem control answers ENOTTY or EINVAL.
int raiseModemLine(LineSystem& sys, int fd, int bit);

// Bit rate of a termios speed code, or 0.
std::uint32_t baudOfSpeed(speed_t speed);
speed_t speedOfBaud(std::uint32_t baud);

}  // namespace proshivon::posix
