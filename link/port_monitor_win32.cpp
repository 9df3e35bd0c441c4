// Windows has no udev: the window reads its ports once, at its start. The
// monitor is there so that the window's code is the same on both systems.
#include "link/port_monitor.h"

namespace proshivon {

std::unique_ptr<TtyChangeSource> openUdevTtyChanges(std::string& failure) {
  failure = "no device manager to follow";
  return nullptr;
}

PortMonitor::PortMonitor(std::unique_ptr<TtyChangeSource> source, Callback onChange)
    : source_(std::move(source)), onChange_(std::move(onChange)) {}

PortMonitor::~PortMonitor() = default;

void PortMonitor::stop() {
  stopping_ = true;
}

void PortMonitor::run() {}

}  // namespace proshivon
