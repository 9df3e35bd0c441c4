#pragma once
#include <chrono>
#include <cstdint>

#include "loader/load_step.h"

namespace proshivon {

// Every time limit of a load, in one place. `scale` shrinks the time base for
// tests that would otherwise sit through real time-outs; 1 in use.
struct Timing {
  double scale = 1.0;
  std::chrono::milliseconds scaled(std::chrono::milliseconds limit) const {
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * scale));
  }
};

inline constexpr int kMaxTimeouts = 5;
inline constexpr int kMaxNegativeReplies = 5;
inline constexpr auto kWorkerStopBound = std::chrono::milliseconds(5000);

// Wait for a reply: 11 bit times per byte, for the request and a reply of the
// same length; 5 s for the end of load, whose check takes the device time;
// never below 1 s.
inline std::chrono::milliseconds replyTimeout(LoadStep step, std::uint32_t stuffedLength, std::uint32_t baud,
                                              const Timing& timing) {
  double seconds = step == LoadStep::EndLoad ? 5.0 : 2.0 * stuffedLength * 11.0 / (baud ? baud : 1);
  if (seconds < 1.0) seconds = 1.0;
  return timing.scaled(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)));
}

}  // namespace proshivon
