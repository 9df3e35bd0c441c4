#pragma once
#include <chrono>
#include <cstdint>

namespace proshivon {

// A write that makes no progress for this long ends the writer: the line is
// stuck (flow control, a dead adapter) and nothing more can go out.
inline constexpr auto kWriteTimeout = std::chrono::milliseconds(10000);

// A line on the network connects, and its server sets the line up, within
// this long.
inline constexpr auto kConnectTimeout = std::chrono::milliseconds(5000);

// A line on the network that is closed waits this long for its connection to
// close; a server that stalls is given up on then.
inline constexpr auto kNetCloseBound = std::chrono::milliseconds(1000);

// Longest the reader blocks without looking at its stop flag.
inline constexpr int kReaderStopCheckMs = 500;

// Tries to open a line before it counts as unavailable, with no pause.
inline constexpr int kOpenTries = 5;

// A read on Windows returns once the line has been quiet for this many
// characters after its first byte.
inline constexpr unsigned kReadIntervalCharacters = 20;

// That interval in milliseconds at `speed` bit/s: 20 characters of 8 bits,
// 133 ms at 1200 and 16 ms at 9600. At least 1: 0 would turn the interval off
// and a read would wait for a full buffer.
constexpr unsigned readIntervalMs(std::uint32_t speed) {
  const unsigned ms = 8u * 1000u * kReadIntervalCharacters / (speed ? speed : 1u);
  return ms > 0 ? ms : 1u;
}

}  // namespace proshivon
