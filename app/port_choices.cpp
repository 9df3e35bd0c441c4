#include "app/port_choices.h"

#include <algorithm>
#include <utility>

#include "app/window_texts.h"
#include "link/port_names.h"

namespace proshivon {

namespace {

constexpr int kFixedPorts = 10;

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PortChoice numbered(int n, const PortChoices::DeviceOf& deviceOf) {
  PortChoice c;
  c.number = n;
  c.name = "COM " + std::to_string(n);
  c.device = deviceOf(n);
  return c;
}

// "ttyUSB0 — FT232R USB UART (A50285BI)": the kernel's name, what the
// adapter calls itself, and its serial number, which tells two of a kind apart.
std::string lineName(const SerialDevice& d) {
  std::string name = baseName(d.path);
  const std::string& model = d.product.empty() ? d.manufacturer : d.product;
  if (!model.empty()) name += " — " + model;
  if (!d.serialNumber.empty()) name += " (" + d.serialNumber + ")";
  return name;
}

}  // namespace

std::string listText(const PortChoice& choice) {
  return choice.present ? choice.name : choice.name + kAdapterAway;
}

PortChoices::PortChoices(const std::vector<SerialDevice>& found, DeviceOf deviceOf)
    : deviceOf_(std::move(deviceOf)), entries_(build(found)) {}

std::vector<PortChoice> PortChoices::build(const std::vector<SerialDevice>& found) const {
  std::vector<PortChoice> list;
  for (int n = 1; n <= kFixedPorts; ++n) list.push_back(numbered(n, deviceOf_));
  for (const SerialDevice& d : found) {
    if (const int n = parsePortName(d.path); n > 0) {
      if (n > kFixedPorts) {
        list.push_back(numbered(n, deviceOf_));
        // The system's name for it tells an adapter from a modem.
        const std::string& model = d.product.empty() ? d.manufacturer : d.product;
        if (!model.empty()) list.back().name += " — " + model;
        list.back().found = true;
      }
      continue;
    }
    // A line that one of the ten already opens is not listed twice.
    const bool isFixed = std::any_of(list.begin(), list.begin() + kFixedPorts, [&](const PortChoice& c) {
      return c.device == d.path || (!d.byIdLink.empty() && c.device == d.byIdLink);
    });
    if (isFixed) continue;
    PortChoice c;
    c.path = d.byIdLink.empty() ? d.path : d.byIdLink;
    c.name = lineName(d);
    c.device = d.path;
    c.found = true;
    list.push_back(std::move(c));
  }
  return list;
}

std::size_t PortChoices::keep(PortChoice choice) {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].sameLine(choice)) return i;
  entries_.push_back(std::move(choice));
  return entries_.size() - 1;
}

void PortChoices::chooseStored(int commNum, const std::string& portPath) {
  if (!portPath.empty()) {
    // Stored as the device itself when the line had no by-id link then.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].number == 0 && (entries_[i].path == portPath || entries_[i].device == portPath)) {
        selected_ = i;
        return;
      }
    }
    PortChoice absent;
    absent.path = portPath;
    absent.name = baseName(portPath);
    absent.device = portPath;
    absent.found = true;
    absent.present = false;
    selected_ = keep(std::move(absent));
    return;
  }
  selected_ = keep(numbered(std::max(commNum, 1), deviceOf_));
}

bool PortChoices::choose(std::size_t index) {
  if (index >= entries_.size()) return false;
  selected_ = index;
  return true;
}

void PortChoices::refresh(const std::vector<SerialDevice>& found) {
  PortChoice chosen = selected();
  entries_ = build(found);
  // Only a line that discovery lists can be seen to go; a COM number the
  // settings named stays as it was.
  if (chosen.found) chosen.present = false;
  selected_ = keep(std::move(chosen));
}

}  // namespace proshivon
