#pragma once
#include "loader/display.h"
#include "loader/load_events.h"

namespace proshivon {

// What a window shows for each of a load's events: the display operations on
// its controls, with the texts of the text table. Written once, toolkit-free,
// for every window.
class DisplayEvents final : public LoadEvents {
 public:
  explicit DisplayEvents(Display& display) : d_(display) {}

  void phaseStarted(RunPhase phase) override;
  void phaseFinished(RunPhase phase, const LoadResult& result, bool runEnds) override;
  void portOpened(const PortInfo& port) override;
  void portRefused(const PortInfo& port, const OpenResult& result, bool running) override;
  void attempt(const Attempt& attempt) override;
  void negativeReply(const NegativeReply& reply) override;
  void deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>& card) override;
  void rateRefused(std::uint32_t asked, std::uint32_t instead) override;
  void sectorsStarted(std::uint32_t total) override;
  void progress(const Progress& progress) override;
  void problem(const ProblemReport& problem) override;
  void lineActivity(Direction direction) override;
  void linkFault(LinkFault fault) override;

 private:
  Display& d_;
};

}  // namespace proshivon
