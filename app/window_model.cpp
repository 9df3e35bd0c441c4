#include "app/window_model.h"

#include <algorithm>
#include <memory>

#include "app/file_facts.h"
#include "app/window_texts.h"
#include "link/port_names.h"
#include "loader/messages.h"
#include "loader/settings_store.h"
#include "util/system_text.h"

namespace proshivon {

WindowModel::WindowModel(WindowView& view, SettingsStore& settings, std::string applicationName)
    : view_(view),
      settings_(settings),
      applicationName_(std::move(applicationName)),
      controller_(state_, port_, events_, Timing{}, &settings) {}

WindowModel::~WindowModel() {
  shutDown();
}

void WindowModel::initialise(const std::string& commandLineTail) {
  state_.stopEvent.reset();
  state_.stopRequested = false;
  state_.loadRunning = false;
  state_.hexFilePath =
      !commandLineTail.empty() ? commandLineTail : settings_.readString(kSettingsSection, "HexFilePath", "");
  pathShown_ = state_.hexFilePath;
  view_.setText(Control::Path, pathShown_);

  state_.currentBaud = 1200;
  const Discovery<SerialDevice> found = sources_.discover();
  choices_.emplace(found.items, portDevice);
  choices_->chooseStored(settings_.readInt(kSettingsSection, "CommNum", 1),
                         settings_.readString(kSettingsSection, kPortPathSetting, ""));
  aimAtChoice();
  view_.setPortList(choices_->entries(), choices_->selectedIndex());

  port_.setListener(&lineWatch_);
  port_.enableActivityLamps(true);
  openIdle();
  // Changes come on the monitor's thread; the list is read again on the
  // window's, where the choice and the port are, and once for a burst of
  // changes (an adapter may bring several ttys).
  if (auto changes = sources_.changes ? sources_.changes() : nullptr)
    monitor_ = std::make_unique<PortMonitor>(std::move(changes), [this](const TtyChange&) {
      if (refreshPending_.exchange(true)) return;
      view_.post([this] {
        refreshPending_ = false;
        refreshPorts();
      });
    });
  view_.enable(Control::Load, true);
  view_.setTitle(windowTitle());
}

// --- display operations -----------------------------------------------------

void WindowModel::runOnWindow(const std::function<void()>& fn) {
  if (view_.onWindowThread()) {
    fn();
    return;
  }
  if (closing_) return;
  auto done = std::make_shared<bool>(false);
  view_.post([this, fn, done] {
    if (!closing_) fn();
    std::lock_guard lock(callMutex_);
    *done = true;
    callCv_.notify_all();
  });
  std::unique_lock lock(callMutex_);
  // A closing window releases the worker instead of running the call.
  callCv_.wait(lock, [&] { return *done || closing_.load(); });
}

void WindowModel::showStatus(const std::string& text) {
  runOnWindow([=, this] { view_.setText(Control::Status, text); });
}
void WindowModel::showPortInfo(const std::string& text) {
  runOnWindow([=, this] { view_.setText(Control::PortInfo, text); });
}
void WindowModel::showAddress(const std::string& text) {
  runOnWindow([=, this] { view_.setText(Control::Address, text); });
}
void WindowModel::showProgressText(const std::string& text) {
  runOnWindow([=, this] { view_.setText(Control::ProgressText, text); });
}
void WindowModel::showLoaderInfo(const std::string& text) {
  runOnWindow([=, this] { view_.setText(Control::LoaderInfo, text); });
}
void WindowModel::showState(StatePicture picture) {
  runOnWindow([=, this] { view_.showPicture(picture); });
}
void WindowModel::setLoadCaption(const std::string& text) {
  runOnWindow([=, this] { view_.setText(Control::Load, text); });
}
void WindowModel::enableCommands(bool enabled) {
  runOnWindow([=, this] {
    view_.enable(Control::Browse, enabled);
    view_.enable(Control::Close, enabled);
    // Another port picked mid-load would close the line under the load.
    view_.enable(Control::PortList, enabled);
  });
}
void WindowModel::setProgressRange(std::uint32_t lower, std::uint32_t upper) {
  runOnWindow([=, this] {
    progressLower_ = lower;
    progressUpper_ = std::max(lower, upper);
    view_.setProgressRange(progressLower_, progressUpper_);
  });
}
void WindowModel::setProgressPos(std::uint32_t pos) {
  // A position above the range shows as its upper bound.
  runOnWindow([=, this] { view_.setProgressPos(std::clamp(pos, progressLower_, progressUpper_)); });
}

void WindowModel::showBox(const std::string& text, const std::string& caption, IconKind icon) {
  view_.showMessage(text, caption.empty() ? applicationName_ : caption, icon);
}

void WindowModel::messageBox(const std::string& text, const std::string& caption, IconKind icon) {
  if (view_.onWindowThread() || controller_.onWorkerThread()) {
    runOnWindow([=, this] { showBox(text, caption, icon); });
    return;
  }
  // The port's threads never wait on the window: the window may be joining them.
  if (closing_) return;
  view_.post([=, this] {
    if (!closing_) showBox(text, caption, icon);
  });
}

void WindowModel::signalActivity(Direction direction) {
  const int i = direction == Direction::In ? 0 : 1;
  // One pending arm at a time: a burst of reads does not flood the queue.
  if (lampArmPending_[i].exchange(true)) return;
  view_.post([this, i] {
    lampArmPending_[i] = false;
    view_.startOneShot(kLampOnTimer[i], 1);
  });
}

void WindowModel::onTimer(int id) {
  for (int i = 0; i < 2; ++i) {
    if (id == kLampOnTimer[i]) {
      view_.setLamp(i, true);
      view_.startOneShot(kLampOffTimer[i], 50);
    } else if (id == kLampOffTimer[i]) {
      view_.setLamp(i, false);
    }
  }
}

// --- commands -------------------------------------------------------------------

void WindowModel::onLoadClicked() {
  if (state_.loadRunning) {
    controller_.requestStop();
    return;
  }
  view_.setText(Control::LoaderInfo, "");
  state_.loadStep = LoadStep::Identify;
  controller_.start();
}

void WindowModel::onBrowse() {
  // The worker disables «Обзор» only once it runs: a click queued before
  // that must not swap the file under the load.
  if (state_.loadRunning) return;
  const auto picked = view_.pickFile(settings_.readString(kSettingsSection, "HexFilePath", ""));
  if (!picked || picked->empty()) return;
  takeHexPath(*picked);
}

void WindowModel::onFileDropped(const std::string& path) {
  if (!acceptsDrop() || path.empty()) return;
  takeHexPath(path);
}

void WindowModel::takeHexPath(const std::string& path) {
  state_.hexFilePath = path;
  pathShown_ = path;
  view_.setText(Control::Path, pathShown_);
  settings_.writeString(kSettingsSection, "HexFilePath", state_.hexFilePath);
}

void WindowModel::onProperties() {
  if (pathShown_.empty()) return;
  // The file the next load reads, which is not always the one shown.
  const FileFacts facts = fileFacts(state_.hexFilePath);
  if (facts.error != 0) {
    showBox(systemErrorText(facts.error), "", IconKind::Information);
    return;
  }
  showBox(filePropertiesText(facts.created, facts.modified, facts.size), kPropertiesCaption, IconKind::Information);
}

void WindowModel::onPortPicked(std::size_t index) {
  // The list is disabled during a load; a pick that comes all the same
  // must not close the line under it.
  if (state_.loadRunning || !choices_) return;
  if (index != choices_->selectedIndex()) {
    if (!port_.close()) {
      showBox(kCannotClosePort, "", IconKind::Warning);
      view_.setPortList(choices_->entries(), choices_->selectedIndex());
      return;
    }
    if (!choices_->choose(index)) return;
    aimAtChoice();
    // CommNum is the controller's to write, after a good open; the path is
    // remembered at the pick, so that an adapter away now is still the choice.
    // Written only when it changes: where every entry is a COM number (Windows)
    // the store keeps its two values and gains no empty third.
    const PortChoice& chosen = choices_->selected();
    if (settings_.readString(kSettingsSection, kPortPathSetting, "") != chosen.path)
      settings_.writeString(kSettingsSection, kPortPathSetting, chosen.path);
  }
  if (lineLost_) openIdle();
}

void WindowModel::aimAtChoice() {
  const PortChoice& chosen = choices_->selected();
  if (chosen.number > 0) state_.selectedPort = chosen.number;
  controller_.setPortPath(chosen.path);
}

void WindowModel::openIdle() {
  lineLost_ = false;
  // Opened and reported as a run opens it; before any run there is no busy
  // box, the state and the status say it.
  if (controller_.openPort(static_cast<std::uint32_t>(state_.currentBaud), false).ok()) {
    showState(StatePicture::Ready);
    showStatus(messages::kReady);
  } else {
    showState(StatePicture::Attention);
    showStatus(messages::kPortBusyStatus);
  }
}

void WindowModel::refreshPorts() {
  if (!choices_ || shutDown_) return;
  const Discovery<SerialDevice> found = sources_.discover();
  // A failed look says nothing about the lines: the list stays.
  if (!found.ok()) return;
  const bool wasPresent = choices_->selected().present;
  choices_->refresh(found.items);
  view_.setPortList(choices_->entries(), choices_->selectedIndex());
  // Never the port under a load; idle, a lost line or an adapter that came
  // back is opened again.
  if (state_.loadRunning) return;
  const PortChoice& chosen = choices_->selected();
  if (chosen.present && (lineLost_ || (!wasPresent && chosen.found))) {
    aimAtChoice();
    openIdle();
  } else if (wasPresent && !chosen.present) {
    showLineLost();
  }
}

void WindowModel::showLineLost() {
  lineLost_ = true;
  showState(StatePicture::Attention);
  showStatus(messages::kPortBusyStatus);
  showPortInfo(messages::kPortBusyShort);
}

void WindowModel::LineWatch::onLinkFault(LinkFault fault, int error) {
  model_.portReporter_.onLinkFault(fault, error);
  if (fault != LinkFault::LineLost || model_.state_.loadRunning) return;
  // Told on the port's thread, which never waits on the window.
  model_.view_.post([&m = model_] {
    if (!m.state_.loadRunning && !m.shutDown_) m.showLineLost();
  });
}

bool WindowModel::mayClose() {
  if (!state_.loadRunning) return true;
  showBox(kNoCloseDuringLoad, messages::kInformation, IconKind::Information);
  return false;
}

void WindowModel::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  {
    std::lock_guard lock(callMutex_);
    closing_ = true;
  }
  callCv_.notify_all();
  // No more list changes are posted from here on.
  if (monitor_) monitor_->stop();
  // The worker is released from any display call (closing_), then stopped;
  // every wait it can be in ends on the stop, so the join is short.
  controller_.stopAndJoin();
  // The port's threads end with the port; from here on they reach no control.
  port_.setListener(nullptr);
}

}  // namespace proshivon
