#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "link/port_discovery.h"

namespace proshivon {

// The setting that names the chosen line by its path, beside CommNum, which
// keeps naming COM numbers. Empty when a COM number is chosen.
inline constexpr const char* kPortPathSetting = "PortPath";

// One entry of the window's port list: a COM number, or a line known by its
// path. A path entry holds the line's stable name (its /dev/serial/by-id link
// when it has one), so that the same adapter is found after a replug, when
// the kernel may give it another ttyUSB number.
struct PortChoice {
  int number = 0;       // the COM number; 0 for a path entry
  std::string path;     // the path the line is opened by; empty for a COM number
  std::string name;     // "COM 3", "ttyUSB0 — FT232R USB UART (A50285BI)"
  std::string device;   // what the entry opens now, for the tooltip
  bool found = false;   // listed because discovery found it
  bool present = true;  // false: a chosen adapter that is not plugged in now

  bool sameLine(const PortChoice& other) const { return number == other.number && path == other.path; }
};

// What the list shows for an entry; an absent adapter says so.
std::string listText(const PortChoice& choice);

// The port list and the entry chosen in it, as the window shows it. No
// toolkit: the window copies it into its control.
class PortChoices {
 public:
  using DeviceOf = std::function<std::string(int)>;

  // The ten entries "COM 1".."COM 10", then the lines in `found` that are
  // none of the ten: a found "COMn" name (Windows) above 10 is a COM number,
  // any other is a path. `deviceOf` is what COM n opens (portDevice).
  explicit PortChoices(const std::vector<SerialDevice>& found, DeviceOf deviceOf);

  // Chooses what the settings name: the stored path when there is one (an
  // entry of its own, marked absent, when no line found has it), else the
  // COM number, taken as 1 below 1.
  void chooseStored(int commNum, const std::string& portPath);
  // The operator's pick; false when `index` is no entry.
  bool choose(std::size_t index);
  // The list made again from what is found now, keeping the chosen line
  // (by what it is, not where it stood): a chosen adapter that went away
  // stays listed as absent rather than another port being taken instead.
  void refresh(const std::vector<SerialDevice>& found);

  const std::vector<PortChoice>& entries() const { return entries_; }
  std::size_t selectedIndex() const { return selected_; }
  const PortChoice& selected() const { return entries_[selected_]; }

 private:
  std::vector<PortChoice> build(const std::vector<SerialDevice>& found) const;
  // The index of `choice` in the list, adding it at the end when it is not there.
  std::size_t keep(PortChoice choice);

  DeviceOf deviceOf_;
  std::vector<PortChoice> entries_;
  std::size_t selected_ = 0;
};

}  // namespace proshivon
