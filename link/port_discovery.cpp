#include "link/port_discovery.h"

#include <algorithm>
#include <cctype>


namespace proshivon {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool isDigits(const std::string& s, std::size_t from) {
  return from < s.size() && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The driver that tells what the line is. The kernel's serial core puts its
// own "port" and "ctrl" devices (subsystem serial-base) between a UART's tty
// and the device that found the UART; their drivers say nothing.
std::string lineDriver(const TtyRecord& tty) {
  for (const auto& parent : tty.parents)
    if (parent.subsystem != "serial-base" && !parent.driver.empty()) return parent.driver;
  return {};
}

bool isSerialLine(const TtyRecord& tty) {
  if (tty.devnode.empty()) return false;
  // Virtual consoles tty0..tty63 (and the bare "tty"): never a line.
  if (tty.name == "tty" || (startsWith(tty.name, "tty") && isDigits(tty.name, 3))) return false;
  // An rfcomm tty has a device only while connected; it is opened to connect.
  if (startsWith(tty.name, "rfcomm")) return true;
  if (tty.parents.empty()) return false;
  return !tty.uartType || *tty.uartType != 0;
}

// "ttyS10" after "ttyS9": digit runs compare by value.
bool naturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Leading zeros aside, the longer run is the larger number.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<SerialDevice> selectSerialDevices(const std::vector<TtyRecord>& ttys) {
  std::vector<SerialDevice> devices;
  for (const auto& tty : ttys) {
    if (!isSerialLine(tty)) continue;
    SerialDevice d;
    d.path = tty.devnode;
    for (const auto& link : tty.links) {
      if (startsWith(link, "/dev/serial/by-id/")) {
        d.byIdLink = link;
        break;
      }
    }
    d.driver = lineDriver(tty);
    if (!tty.usbVendorId.empty() && !tty.usbProductId.empty())
      d.usbId = lower(tty.usbVendorId) + ":" + lower(tty.usbProductId);
    d.manufacturer = tty.manufacturer;
    d.product = tty.product;
    d.serialNumber = tty.serialNumber;
    devices.push_back(std::move(d));
  }
  std::sort(devices.begin(), devices.end(),
            [](const SerialDevice& a, const SerialDevice& b) { return naturalLess(a.path, b.path); });
  return devices;
}

AutoPortChoice pickSingleUsbAdapter(const std::vector<SerialDevice>& devices) {
  AutoPortChoice choice;
  for (const auto& d : devices)
    if (d.onUsb()) choice.candidates.push_back(d);
  if (choice.candidates.size() == 1) {
    choice.device = choice.candidates.front();
    choice.candidates.clear();
  }
  return choice;
}

}  // namespace proshivon
