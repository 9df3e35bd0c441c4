#pragma once
#include "link/port_listener.h"
#include "loader/display.h"
#include "loader/messages.h"

namespace proshivon {

// Tells the operator what the port's threads report: lamps and the port's
// own messages. Never waits (Display::messageBox from a port thread must not).
class PortReporter final : public PortListener {
 public:
  explicit PortReporter(Display& display) : display_(display) {}
  void onActivity(Direction direction) override { display_.signalActivity(direction); }
  void onLinkFault(LinkFault fault, int) override {
    display_.messageBox(messages::linkFaultText(fault), "", IconKind::Warning);
  }

 private:
  Display& display_;
};

}  // namespace proshivon
