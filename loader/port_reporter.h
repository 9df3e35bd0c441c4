#pragma once
#include "link/port_listener.h"
#include "loader/load_events.h"

namespace proshivon {

// Passes what the port's threads report on as load events: lamps and the
// port's own faults. Never waits.
class PortReporter final : public PortListener {
 public:
  explicit PortReporter(LoadEvents& events) : events_(events) {}
  void onActivity(Direction direction) override { events_.lineActivity(direction); }
  void onLinkFault(LinkFault fault, int) override { events_.linkFault(fault); }

 private:
  LoadEvents& events_;
};

}  // namespace proshivon
