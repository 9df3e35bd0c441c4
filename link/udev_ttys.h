#pragma once
#include <string>
#include <vector>

#include "link/port_discovery.h"

namespace proshivon {

// The only place that asks libudev: every device of the "tty" subsystem with
// its node, links, serial-core port type, parent devices and, for a tty on
// USB, the USB device's identity. Nothing is opened: opening a line would
// raise its DTR and RTS and may reset the device on it. Fails only when the
// device manager cannot be asked at all.
Discovery<TtyRecord> readUdevTtys();

}  // namespace proshivon
