#pragma once
#include <string>
#include <vector>

#include "link/port_discovery.h"

namespace proshivon {

// The serial devices as `ports` shows them: per device a line with the path
// (aligned over all devices), USB identity and driver, then a line with what
// the device says of itself and a line with its /dev/serial/by-id link, each
// only when there is something to show. Every name is escaped for the terminal.
std::vector<std::string> serialDeviceLines(const std::vector<SerialDevice>& devices);

}  // namespace proshivon
