#pragma once
#include <chrono>

namespace proshivon {

// A write that makes no progress for this long ends the writer: the line is
// stuck (flow control, a dead adapter) and nothing more can go out.
inline constexpr auto kWriteTimeout = std::chrono::milliseconds(10000);

// Longest the reader blocks without looking at its stop flag.
inline constexpr int kReaderStopCheckMs = 500;

// Tries to open a line before it counts as unavailable, with no pause.
inline constexpr int kOpenTries = 5;

}  // namespace proshivon
