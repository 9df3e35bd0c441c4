#include "loader/load_controller.h"

#include <chrono>

#include "image/hex_reader.h"
#include "link/link_timeouts.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "loader/display.h"
#include "loader/load_observer.h"
#include "loader/load_state.h"
#include "loader/messages.h"
#include "loader/packet_set.h"
#include "loader/sector_transfer.h"
#include "loader/settings_store.h"
#include "util/format.h"

namespace proshivon {

LoadController::LoadController(LoadState& state, SerialPort& port, Display& display, Timing timing,
                               SettingsStore* settings)
    : ctx_{state, port, display, timing}, settings_(settings) {}

LoadController::~LoadController() {
  stopAndJoin();
}

void LoadController::joinWorker() {
  if (loadThread_.joinable()) loadThread_.join();
}

void LoadController::stopAndJoin() {
  if (!loadThread_.joinable()) return;
  requestStop();
  joinWorker();
}

bool LoadController::start(Mode mode) {
  if (ctx_.state.loadRunning.exchange(true)) return false;
  joinWorker();  // the previous worker has ended: it cleared loadRunning last
  // Cleared here, at the press, and nowhere later: a stop given while the
  // identification finishes must still stop the load that follows.
  ctx_.state.stopRequested = false;
  ctx_.state.stopEvent.reset();
  {
    std::lock_guard lock(finishMutex_);
    finished_ = false;
  }
  loadThread_ = std::thread([this, mode] { runLoadThread(mode); });
  return true;
}

void LoadController::requestStop() {
  // The flag first: the worker woken by the event reads it to tell a stop
  // from a failure.
  ctx_.state.stopRequested = true;
  ctx_.state.stopEvent.set();
}

bool LoadController::waitFinished(std::chrono::milliseconds bound) {
  std::unique_lock lock(finishMutex_);
  if (!finishCv_.wait_for(lock, bound, [this] { return finished_; })) return false;
  lock.unlock();
  joinWorker();
  return true;
}

LoadResult LoadController::lastResult() const {
  std::lock_guard lock(finishMutex_);
  return lastResult_;
}

std::chrono::steady_clock::time_point LoadController::lastFinish() const {
  std::lock_guard lock(finishMutex_);
  return lastFinish_;
}

void LoadController::showPortInfo(const PortAddress& address, std::uint32_t rate) {
  // A line given by its device path has no COM number to show.
  ctx_.display.showPortInfo((address.number > 0 ? format("COM %d", address.number) : address.device) + "   " +
                            format("%d", static_cast<int>(rate)));
}

OpenResult LoadController::reopenPort(std::uint32_t rate) {
  LoadState& state = ctx_.state;
  if (!ctx_.port.close()) return OpenResult::failed(OpenFailure::CloseRefused, 0);
  // The COM number is read at each open: the window may change it between runs.
  const PortAddress address = portPath_.empty() ? PortAddress::numbered(state.selectedPort)
                                                : PortAddress::path(portPath_);
  ctx_.port.setWriteTimeout(ctx_.timing.scaled(kWriteTimeout));
  const OpenResult r = ctx_.port.open(address.device, rate);
  // The line starts empty: no late reply can come from before.
  ctx_.resent = {};
  if (!r.ok()) {
    messages::reportOpenFailure(ctx_.display, r);
    return r;
  }
  if (ctx_.observer) ctx_.observer->onLineRate(rate);
  // Remembered only once the whole configuration succeeded.
  if (settings_ && address.number > 0) settings_->writeInt(kSettingsSection, "CommNum", address.number);
  showPortInfo(address, rate);
  return r;
}

void LoadController::runLoadThread(Mode mode) {
  LoadState& state = ctx_.state;
  state.loadRunning = true;
  workerId_ = std::this_thread::get_id();
  LoadResult result;
  // The port is reopened from scratch at the identification rate.
  if (const OpenResult open = reopenPort(static_cast<std::uint32_t>(state.currentBaud)); !open.ok()) {
    result = {Outcome::PortUnavailable, state.loadStep, open};
  } else {
    ctx_.display.setProgressPos(0);
    result.outcome = identify(mode == Mode::Load);
    result.step = LoadStep::Identify;
    if (result.ok() && mode == Mode::Load) {
      state.loadStep = LoadStep::WriteSectors;
      result = runLoad();
    }
  }
  workerId_ = std::thread::id();
  {
    std::lock_guard lock(finishMutex_);
    lastResult_ = result;
    lastFinish_ = std::chrono::steady_clock::now();
    finished_ = true;
  }
  // Cleared only now: between identification and load the run is still in
  // progress, and a press in that gap must not start a second worker.
  state.loadRunning = false;
  finishCv_.notify_all();
}

Outcome LoadController::identify(bool loadFollows) {
  LoadState& state = ctx_.state;
  Display& d = ctx_.display;
  d.setProgressPos(0);
  d.enableCommands(false);
  d.showState(StatePicture::Loading);
  d.showStatus(messages::stepText(LoadStep::Identify));
  d.setLoadCaption("СТОП!");
  d.showProgressText("");

  state.loadStep = LoadStep::Identify;
  std::uint8_t request[kMaxRequestLength];
  const std::uint32_t length = buildIdentifyRequest(request);
  const Outcome outcome = runTransaction(ctx_, request, length);
  if (outcome == Outcome::Success) {
    d.showState(StatePicture::Completed);
    d.showStatus("Успешно завершена...");
  } else {
    d.showState(StatePicture::Failed);
    d.showStatus("Завершена с ошибкой...");
    if (state.stopRequested) state.failureText = messages::kStopped;
  }
  if (outcome != Outcome::Success || !loadFollows) {
    d.setLoadCaption("Загрузка");
    d.enableCommands(true);
  }
  return state.stopRequested && outcome != Outcome::Success ? Outcome::Stopped : outcome;
}

LoadResult LoadController::runLoad() {
  LoadState& state = ctx_.state;
  Display& d = ctx_.display;
  d.enableCommands(false);
  d.showState(StatePicture::Loading);
  d.showStatus(messages::stepText(LoadStep::WriteSectors));
  d.setLoadCaption("СТОП!");
  d.showAddress("0x0000");
  const auto started = std::chrono::steady_clock::now();
  d.showProgressText("");

  // A failure before the sector pass writes no reason of its own; without
  // this the status line would show a stale reason from an earlier load.
  state.failureText = messages::kFailedLoad;
  LoadResult result = loadProcedure();
  if (state.stopRequested && !result.ok()) result.outcome = Outcome::Stopped;
  if (result.ok()) {
    d.showState(StatePicture::Completed);
    d.showStatus("Успешно завершена...");
  } else {
    d.showState(StatePicture::Failed);
    if (result.outcome == Outcome::Stopped)
      state.failureText = messages::kStopped;
    else if (result.outcome == Outcome::LinkLost)
      state.failureText = messages::kLinkLostLoad;
    else if (result.step == LoadStep::EndLoad)
      state.failureText = messages::kEndLoadFailed;
    d.showStatus(state.failureText);
  }
  d.setLoadCaption("Загрузка");
  const auto elapsed = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  const int minutes = elapsed / 60;
  const int seconds = elapsed - 60 * minutes;
  d.showProgressText(format("Время загрузки:\n %.2d м. %.2d с.", minutes, seconds));
  d.enableCommands(true);
  return result;
}

LoadResult LoadController::loadProcedure() {
  LoadState& state = ctx_.state;
  std::uint8_t request[kMaxRequestLength];

  // A card the requests cannot carry is refused before anything is agreed.
  if (const std::string refusal = checkCardSectorSize(state); !refusal.empty()) {
    ctx_.display.messageBox(refusal, messages::kError, IconKind::Error);
    return {Outcome::DeviceUnsupported, LoadStep::SetParameters};
  }
  state.loadStep = LoadStep::SetParameters;
  std::uint32_t rate = rateCode(workingRate_) ? workingRate_ : kDefaultRate;
  bool rateRefused = false;
  Outcome agreed = runTransaction(ctx_, request, buildParametersRequest(state, request, rateCode(rate)));
  // A device that cannot take the faster rate refuses the parameters; the
  // rate every device takes is asked for once more.
  if (agreed == Outcome::Refused && rate != kDefaultRate && !state.stopRequested) {
    if (ctx_.observer) ctx_.observer->onRateRefused(rate, kDefaultRate);
    agreed = runTransaction(ctx_, request, buildParametersRequest(state, request, rateCode(kDefaultRate)));
    // Said only once 9600 was taken: a device that refuses that too refused
    // something other than the rate, and its own refusal stands.
    if (agreed == Outcome::Success) ctx_.display.showStatus(messages::rateRefused(rate, kDefaultRate));
    rate = kDefaultRate;
    rateRefused = true;
  }
  if (agreed != Outcome::Success) {
    LoadResult r{agreed, LoadStep::SetParameters};
    r.rateRefused = rateRefused;
    return r;
  }

  state.loadStep = LoadStep::WriteSectors;
  if (const OpenResult open = reopenPort(rate); !open.ok()) {
    LoadResult r{Outcome::PortUnavailable, LoadStep::WriteSectors, open};
    r.rateRefused = rateRefused;
    return r;
  }
  LoadResult result{Outcome::Success, LoadStep::WriteSectors};
  result.lineRate = rate;
  result.rateRefused = rateRefused;

  // A file read before the run (and checked then) is not read again: the
  // image checked is the image sent.
  MemoryMap map(state.sectorSize);
  HexError e;
  if (state.hexContents) {
    e = parseHex(*state.hexContents, map, &state.stopRequested);
  } else {
    HexReader reader(state.hexFilePath, state.sectorSize);
    reader.setStopFlag(state.stopRequested);
    e = reader.readFile();
    map = reader.map();
  }
  if (e) {
    messages::reportHexError(ctx_.display, e);
    result.outcome = e.fault == HexFault::Stopped ? Outcome::Stopped : Outcome::HexRefused;
    result.hex = e;
    return result;
  }
  if (const std::string refusal = checkSectorNumbers(map.lastAddress, state.sectorSize); !refusal.empty()) {
    ctx_.display.messageBox(refusal, messages::kError, IconKind::Error);
    result.outcome = Outcome::DeviceUnsupported;
    return result;
  }
  result.outcome = writeSectors(ctx_, map);
  result.step = state.loadStep;
  return result;
}

}  // namespace proshivon
