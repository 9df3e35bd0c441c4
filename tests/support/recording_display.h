#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "loader/display.h"
#include "loader/display_events.h"

namespace proshivon::test {

// Records every display call, in order, for assertions. Handed to a load as
// its events, it hears them through the window's adapter (DisplayEvents), so
// that what it records is what a window shows.
class RecordingDisplay : public Display {
 public:
  RecordingDisplay() = default;
  // Not copyable; the mutex and the atomics could not be copied anyway.
  RecordingDisplay(const RecordingDisplay&) = delete;
  RecordingDisplay& operator=(const RecordingDisplay&) = delete;
  operator LoadEvents&() { return events; }

  struct Box {
    std::string text, caption;
    IconKind icon;
  };

  void showStatus(const std::string& t) override { add(statuses, t); }
  void showPortInfo(const std::string& t) override { add(portInfos, t); }
  void showAddress(const std::string& t) override { add(addresses, t); }
  void showProgressText(const std::string& t) override { add(progressTexts, t); }
  void showLoaderInfo(const std::string& t) override { add(loaderInfos, t); }
  void showState(StatePicture p) override {
    std::lock_guard l(m);
    states.push_back(p);
  }
  void setLoadCaption(const std::string& t) override { add(captions, t); }
  void enableCommands(bool e) override {
    std::lock_guard l(m);
    commandsEnabled = e;
  }
  void setProgressRange(std::uint32_t lo, std::uint32_t hi) override {
    std::lock_guard l(m);
    rangeLow = lo;
    rangeHigh = hi;
  }
  void setProgressPos(std::uint32_t p) override {
    std::lock_guard l(m);
    pos = p;
  }
  void messageBox(const std::string& t, const std::string& c, IconKind i) override {
    std::lock_guard l(m);
    boxes.push_back({t, c, i});
  }
  // The counters are atomics, so no lock is needed. In raises inCount, and any other direction
  // raises outCount.
  void signalActivity(Direction d) override { (d == Direction::In ? inCount : outCount)++; }

  // Copies under the lock, so a test can read while a load is still calling in.
  std::vector<Box> boxesCopy() {
    std::lock_guard l(m);
    return boxes;
  }
  std::vector<StatePicture> statesCopy() {
    std::lock_guard l(m);
    return states;
  }
  std::vector<std::string> statusCopy() {
    std::lock_guard l(m);
    return statuses;
  }

  std::mutex m;
  std::vector<std::string> statuses, portInfos, addresses, progressTexts, loaderInfos, captions;
  std::vector<StatePicture> states;
  std::vector<Box> boxes;
  // Values before any call: commands enabled, a range of 0 to 100, and position 0.
  bool commandsEnabled = true;
  std::uint32_t rangeLow = 0, rangeHigh = 100, pos = 0;
  std::atomic<int> inCount{0}, outCount{0};
  // Declared last, so it is built after all the recorders it may reach.
  DisplayEvents events{*this};

 private:
  void add(std::vector<std::string>& v, const std::string& t) {
    std::lock_guard l(m);
    v.push_back(t);
  }
};

}  // namespace proshivon::test
