#pragma once
#include <cstdint>
#include <span>

#include "frame/reply_decoder.h"
#include "loader/load_step.h"
#include "loader/outcome.h"

namespace proshivon {

// Follows a load's protocol events, for traces and statistics. Called on the
// load worker; must not wait on the window.
class LoadObserver {
 public:
  virtual ~LoadObserver() = default;
  // A request goes out: `attempt` counts from 1 for each request.
  virtual void onSend(LoadStep step, std::span<const std::uint8_t> request, int attempt) = 0;
  virtual void onTimeout(LoadStep step, int timeouts) = 0;
  // A reply that was taken in hand: good, damaged or too short; `status` is its status byte.
  virtual void onReply(LoadStep step, FrameCheck check, std::uint8_t status) = 0;
  // A negative reply: retried or given up.
  virtual void onNegative(LoadStep step, std::uint8_t status, bool retried) = 0;
  virtual void onTransactionEnd(LoadStep step, Outcome outcome) = 0;
  // The line was (re)opened at this rate.
  virtual void onLineRate(std::uint32_t baud) = 0;
  // The device refused the line rate asked for; the load goes on at `instead`.
  virtual void onRateRefused(std::uint32_t asked, std::uint32_t instead) = 0;
  // A sector went through: blank (sent short) or written.
  virtual void onSector(std::uint32_t address, bool blank) = 0;
};

}  // namespace proshivon
