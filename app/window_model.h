#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/port_choices.h"
#include "app/window_view.h"
#include "link/port_discovery.h"
#include "link/port_monitor.h"
#include "link/serial_port.h"
#include "loader/display.h"
#include "loader/display_events.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/port_reporter.h"

namespace proshivon {

class SettingsStore;

// Where the window learns of the system's serial lines: the system itself,
// or a test's table and feed.
struct PortSources {
  std::function<Discovery<SerialDevice>()> discover = discoverSerialDevices;
  // Null: the list is read once, at the start.
  std::function<std::unique_ptr<TtyChangeSource>()> changes = [] {
    std::string failure;  // without udev's monitor, the list stays as read
    return openUdevTtyChanges(failure);
  };
};

// The main window's behaviour, whatever toolkit draws it. It owns the port,
// the load state and the load controller, decides what each command does and
// what is enabled, and carries out the display operations that DisplayEvents
// makes of a load's events on the view's controls: called from the load
// worker, each takes effect on the window's thread while the worker waits;
// signalActivity never waits. Every close path is refused during a load.
class WindowModel final : public Display {
 public:
  // Timers of the view: 1 and 2 light the receive and transmit lamps, 3 and 4
  // put them out.
  static constexpr int kLampOnTimer[2] = {1, 2};
  static constexpr int kLampOffTimer[2] = {3, 4};

  WindowModel(WindowView& view, SettingsStore& settings, std::string applicationName);
  ~WindowModel() override;

  // Before initialise(): where the port list comes from.
  void setPortSources(PortSources sources) { sources_ = std::move(sources); }
  // Fills the controls, opens the port, shows whether it is free, and
  // follows the system's serial lines from then on. A non-empty command-line
  // tail is the HEX path; else the stored one.
  void initialise(const std::string& commandLineTail);

  LoadState& loadState() { return state_; }
  SerialPort& port() { return port_; }
  LoadController& controller() { return controller_; }
  const std::string& applicationName() const { return applicationName_; }

  // Commands, on the window's thread.
  void onLoadClicked();
  void onBrowse();
  void onProperties();
  // The operator picked entry `index` of the port list (again, perhaps): a
  // new entry closes the port and is remembered; after the line was lost,
  // the pick opens it again.
  void onPortPicked(std::size_t index);
  // A file dropped on the window: whether one is taken now (not during a
  // load, as Browse is disabled then), and taking it as Browse does.
  bool acceptsDrop() const { return !state_.loadRunning; }
  void onFileDropped(const std::string& path);
  // The system's lines changed: the list is read again, keeping the choice.
  void refreshPorts();
  void onTimer(int id);
  // Whether the window may close now; during a load, says why not.
  bool mayClose();
  // When the window ends: releases the worker from any display call, stops
  // it and silences the port. Further calls do nothing.
  void shutDown();

  // Display operations.
  void showStatus(const std::string& text) override;
  void showPortInfo(const std::string& text) override;
  void showAddress(const std::string& text) override;
  void showProgressText(const std::string& text) override;
  void showLoaderInfo(const std::string& text) override;
  void showState(StatePicture picture) override;
  void setLoadCaption(const std::string& text) override;
  void enableCommands(bool enabled) override;
  void setProgressRange(std::uint32_t lower, std::uint32_t upper) override;
  void setProgressPos(std::uint32_t pos) override;
  void messageBox(const std::string& text, const std::string& caption, IconKind icon) override;
  void signalActivity(Direction direction) override;

 private:
  // Runs fn on the window's thread and waits for it, unless the window is
  // closing (then the worker is released at once).
  void runOnWindow(const std::function<void()>& fn);
  void showBox(const std::string& text, const std::string& caption, IconKind icon);
  void takeHexPath(const std::string& path);
  // The port line of the chosen entry, for the next open.
  void aimAtChoice();
  // Opens the chosen port outside a run and shows whether it is free.
  void openIdle();
  // The chosen line is gone while no load runs: the port unavailable, as
  // at a failed open, until it is opened again.
  void showLineLost();
  // From the port's threads: the line went away. Idle, the window then says
  // the port is unavailable; a load reports it itself.
  class LineWatch final : public PortListener {
   public:
    explicit LineWatch(WindowModel& model) : model_(model) {}
    void onActivity(Direction direction) override { model_.portReporter_.onActivity(direction); }
    void onLinkFault(LinkFault fault, int error) override;

   private:
    WindowModel& model_;
  };

  WindowView& view_;
  SettingsStore& settings_;
  std::string applicationName_;
  LoadState state_;
  DisplayEvents events_{*this};
  PortReporter portReporter_{events_};
  LineWatch lineWatch_{*this};
  SerialPort port_;
  LoadController controller_;

  std::string pathShown_;
  PortSources sources_;
  std::optional<PortChoices> choices_;  // made at initialise()
  std::unique_ptr<PortMonitor> monitor_;
  // The line was lost while no load ran and not opened since; window thread.
  bool lineLost_ = false;
  std::atomic<bool> refreshPending_{false};
  // The progress bar's range as last set, on the window's thread.
  std::uint32_t progressLower_ = 0, progressUpper_ = 100;
  std::atomic<bool> lampArmPending_[2] = {false, false};

  std::mutex callMutex_;
  std::condition_variable callCv_;
  std::atomic<bool> closing_{false};
  bool shutDown_ = false;
};

}  // namespace proshivon
