#pragma once
#include "loader/display.h"

namespace proshivon {

// Shows nothing: for work done a second time out of the operator's sight
// (the command line's memory check) and for fuzzing.
class NullDisplay final : public Display {
 public:
  void showStatus(const std::string&) override {}
  void showPortInfo(const std::string&) override {}
  void showAddress(const std::string&) override {}
  void showProgressText(const std::string&) override {}
  void showLoaderInfo(const std::string&) override {}
  void showState(StatePicture) override {}
  void setLoadCaption(const std::string&) override {}
  void enableCommands(bool) override {}
  void setProgressRange(std::uint32_t, std::uint32_t) override {}
  void setProgressPos(std::uint32_t) override {}
  void messageBox(const std::string&, const std::string&, IconKind) override {}
  void signalActivity(Direction) override {}
};

}  // namespace proshivon
