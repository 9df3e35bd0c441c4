/*
 * Turns serial device records into listing lines. One pass measures the widest escaped path, and
 * the next builds each device's lines, padding every path so the USB id, the driver and the
 * indented identity and link lines all start in one column. addField drops empty values and joins
 * the rest with commas.
 */
#include "cli/port_listing.h"

#include <algorithm>

#include "cli/console_text.h"
#include "loader/messages.h"
#include "util/control_escape.h"

namespace proshivon {

namespace {

void addField(std::string& to, const std::string& label, const std::string& value) {
  if (value.empty()) return;
  if (!to.empty()) to += ", ";
  to += label + escapeControl(value);
}

}  // namespace

std::vector<std::string> serialDeviceLines(const std::vector<SerialDevice>& devices) {
  std::size_t width = 0;
  for (const auto& d : devices) width = std::max(width, columnsOf(escapeControl(d.path)));
  const std::string indent(2 + width + 2, ' ');

  std::vector<std::string> lines;
  for (const auto& d : devices) {
    const std::string path = escapeControl(d.path);
    std::string kind;
    addField(kind, "USB ", d.usbId);
    addField(kind, messages::driverField(), d.driver);
    // Paths of 12 and 13 columns give a width of 13. The shorter path gets 13 - 12 + 2 = 3 spaces,
    // so its fields start at column 17, which is the length of the indent.
    lines.push_back("  " + path + (kind.empty() ? "" : std::string(width - columnsOf(path) + 2, ' ') + kind));
    std::string identity;
    addField(identity, messages::manufacturerField(), d.manufacturer);
    addField(identity, messages::productField(), d.product);
    addField(identity, messages::serialNumberField(), d.serialNumber);
    if (!identity.empty()) lines.push_back(indent + identity);
    if (!d.byIdLink.empty()) lines.push_back(indent + escapeControl(d.byIdLink));
  }
  return lines;
}

}  // namespace proshivon
