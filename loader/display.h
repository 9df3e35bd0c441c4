#pragma once
#include <cstdint>
#include <string>

#include "link/port_listener.h"
#include "loader/load_step.h"
#include "loader/messages.h"

namespace proshivon {

// The window's display operations: one per control. A window implements them
// on its toolkit's controls, and DisplayEvents drives them from a load's
// events; the texts come from the text table. Called from the load worker,
// each may wait until it has taken effect; signalActivity is called from the
// port threads and must never wait.
class Display {
 public:
  virtual ~Display() = default;

  virtual void showStatus(const std::string& text) = 0;
  virtual void showPortInfo(const std::string& text) = 0;
  virtual void showAddress(const std::string& text) = 0;
  virtual void showProgressText(const std::string& text) = 0;
  virtual void showLoaderInfo(const std::string& text) = 0;
  virtual void showState(StatePicture picture) = 0;
  virtual void setLoadCaption(const std::string& text) = 0;
  virtual void enableCommands(bool enabled) = 0;
  virtual void setProgressRange(std::uint32_t lower, std::uint32_t upper) = 0;
  virtual void setProgressPos(std::uint32_t pos) = 0;
  // An empty caption stands for the application name.
  virtual void messageBox(const std::string& text, const std::string& caption, IconKind icon) = 0;

  virtual void signalActivity(Direction direction) = 0;
};

}  // namespace proshivon
