#pragma once
#include "loader/load_events.h"

namespace proshivon {

// Hears a load's events and shows nothing: for fuzzing and for work done out
// of the operator's sight.
class NullDisplay final : public LoadEvents {
 public:
  void phaseStarted(RunPhase) override {}
  void phaseFinished(RunPhase, const LoadResult&, bool) override {}
  void portOpened(const PortInfo&) override {}
  void portRefused(const PortInfo&, const OpenResult&, bool) override {}
  void attempt(const Attempt&) override {}
  void negativeReply(const NegativeReply&) override {}
  void deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>&) override {}
  void rateRefused(std::uint32_t, std::uint32_t) override {}
  void sectorsStarted(std::uint32_t) override {}
  void progress(const Progress&) override {}
  void problem(const ProblemReport&) override {}
  void lineActivity(Direction) override {}
  void linkFault(LinkFault) override {}
};

}  // namespace proshivon
