#pragma once
#include <atomic>
#include <cstdint>

#include "loader/load_observer.h"

namespace proshivon {

// Counts what a load did, for the JSON report and the log, and passes every
// event on to `next` (the trace), if any.
class LoadStats final : public LoadObserver {
 public:
  explicit LoadStats(LoadObserver* next = nullptr) : next_(next) {}

  void onSend(LoadStep step, std::span<const std::uint8_t> request, int attempt) override {
    if (next_) next_->onSend(step, request, attempt);
  }
  void onTimeout(LoadStep step, int n) override {
    ++timeouts;
    if (next_) next_->onTimeout(step, n);
  }
  void onReply(LoadStep step, FrameCheck check, std::uint8_t status) override {
    if (check != FrameCheck::Good) ++damaged;
    if (next_) next_->onReply(step, check, status);
  }
  void onNegative(LoadStep step, std::uint8_t status, bool retried) override {
    ++negatives;
    if (next_) next_->onNegative(step, status, retried);
  }
  void onTransactionEnd(LoadStep step, Outcome outcome) override {
    if (step == LoadStep::Identify && outcome == Outcome::Success) identified_ = true;
    if (next_) next_->onTransactionEnd(step, outcome);
  }
  void onLineRate(std::uint32_t baud) override {
    if (next_) next_->onLineRate(baud);
  }
  void onRateRefused(std::uint32_t asked, std::uint32_t instead) override {
    if (next_) next_->onRateRefused(asked, instead);
  }
  void onSector(std::uint32_t address, bool blank) override {
    ++(blank ? sectorsBlank : sectorsWritten);
    if (next_) next_->onSector(address, blank);
  }

  // The device answered its identification: its card is in the load state.
  bool identified() const { return identified_.load(); }

  std::atomic<int> timeouts{0}, negatives{0}, damaged{0};
  std::atomic<int> sectorsWritten{0}, sectorsBlank{0};

 private:
  LoadObserver* next_;
  std::atomic<bool> identified_{false};
};

}  // namespace proshivon
