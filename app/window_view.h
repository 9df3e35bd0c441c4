#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/port_choices.h"
#include "loader/load_step.h"
#include "loader/messages.h"

namespace proshivon {

// The controls of the main window that its behaviour touches.
enum class Control {
  Close,
  Browse,
  Properties,
  PortList,
  Load,
  Path,
  Status,
  PortInfo,
  Address,
  ProgressText,
  LoaderInfo,
};

// What a toolkit does for the window model: set controls, run modal boxes,
// one-shot timers, and run work on the window's thread. Every call except
// post and onWindowThread is made on the window's thread.
class WindowView {
 public:
  virtual ~WindowView() = default;

  // Texts are UTF-8; those made for line-oriented controls may end in CR LF.
  virtual void setText(Control control, const std::string& text) = 0;
  virtual void enable(Control control, bool enabled) = 0;
  virtual void setTitle(const std::string& text) = 0;
  // Fills the port list with `entries` (each shown as listText gives it) and
  // selects entry `selected`, as the model's doing, not the operator's pick:
  // no WindowModel::onPortPicked follows. Leaves the list enabled or not.
  virtual void setPortList(const std::vector<PortChoice>& entries, std::size_t selected) = 0;
  virtual void showPicture(StatePicture picture) = 0;
  // which: 0 the receive lamp, 1 the transmit lamp.
  virtual void setLamp(int which, bool lit) = 0;
  virtual void setProgressRange(std::uint32_t lower, std::uint32_t upper) = 0;
  virtual void setProgressPos(std::uint32_t pos) = 0;
  // A modal box owned by the window; the caption is never empty here.
  virtual void showMessage(const std::string& text, const std::string& caption, IconKind icon) = 0;
  // The modal file-open dialog, starting from `initial`; the picked path, or
  // nothing when cancelled.
  virtual std::optional<std::string> pickFile(const std::string& initial) = 0;
  // Starts (or restarts) one-shot timer `id`; when it runs out the view calls
  // WindowModel::onTimer(id) on the window's thread.
  virtual void startOneShot(int id, int milliseconds) = 0;

  // Any thread: whether this is the window's thread; queue fn to run there
  // later (dropped once the window is gone).
  virtual bool onWindowThread() const = 0;
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace proshivon
