#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

// The only place that calls the operating system for the serial line.
namespace proshivon::posix {

// Opens a line for exclusive use: O_NOCTTY|O_CLOEXEC|O_NONBLOCK, then a
// non-blocking exclusive flock and TIOCEXCL. Returns the descriptor, or -1 with
// errno set (EBUSY when another program holds the line).
int openLine(const std::string& path);

// Releases TIOCEXCL and the flock, then closes. False only when the
// descriptor was not open.
bool closeLine(int fd);

bool getLineState(int fd, termios& state);
bool setLineState(int fd, const termios& state);

// Raw 8N1 at `baud`: no echo, no canonical mode, no signals, no output
// processing, no XON/XOFF, no RTS/CTS, CLOCAL|CREAD. Every flag is set
// explicitly; nothing is trusted from the line's previous state. False with
// errno set (EINVAL for a rate that is not supported).
bool configureRawLine(int fd, std::uint32_t baud);

void flushLine(int fd);

// Raises DTR or RTS. Returns 0 on success, or the errno; a line without
// modem control answers ENOTTY or EINVAL.
int raiseModemLine(int fd, int bit);

// Bit rate of a termios speed code, or 0.
std::uint32_t baudOfSpeed(speed_t speed);
speed_t speedOfBaud(std::uint32_t baud);

}  // namespace proshivon::posix
