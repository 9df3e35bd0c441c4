#include "loader/load_controller.h"

#include <chrono>
#include <optional>

#include "image/hex_reader.h"
#include "link/link_timeouts.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "loader/load_observer.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"
#include "loader/sector_transfer.h"
#include "loader/settings_store.h"

namespace proshivon {

namespace {

std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point pressed,
                                       std::chrono::steady_clock::duration acknowledging) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed -
                                                               acknowledging);
}

}  // namespace

LoadController::LoadController(LoadState& state, SerialPort& port, LoadEvents& events, Timing timing,
                               SettingsStore* settings)
    : events_(events), ctx_{state, port, events_, timing}, settings_(settings) {}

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
  pressed_ = std::chrono::steady_clock::now();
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

OpenResult LoadController::openPort(std::uint32_t rate, bool running) {
  LoadState& state = ctx_.state;
  if (!ctx_.port.close()) return OpenResult::failed(OpenFailure::CloseRefused, 0);
  // The COM number is read at each open: the window may change it between runs.
  const PortAddress address = portPath_.empty() ? PortAddress::numbered(state.selectedPort)
                                                : PortAddress::path(portPath_);
  ctx_.port.setWriteTimeout(ctx_.timing.scaled(kWriteTimeout));
  ctx_.port.setConnectTimeout(ctx_.timing.scaled(kConnectTimeout));
  const OpenResult r = ctx_.port.open(address.device, rate, &state.stopRequested);
  // The line starts empty: no late reply can come from before.
  ctx_.resent = {};
  const PortInfo info{address.number, address.number > 0 ? std::string() : address.device, rate};
  // A stop that ended the connecting is the run's stop, not a refusal.
  if (r.failure == OpenFailure::Stopped) return r;
  if (!r.ok()) {
    events_.portRefused(info, r, running);
    return r;
  }
  if (ctx_.observer) ctx_.observer->onLineRate(rate);
  // Remembered only once the whole configuration succeeded.
  if (settings_ && address.number > 0) settings_->writeInt(kSettingsSection, "CommNum", address.number);
  events_.portOpened(info);
  return r;
}

void LoadController::runLoadThread(Mode mode) {
  LoadState& state = ctx_.state;
  state.loadRunning = true;
  workerId_ = std::this_thread::get_id();
  events_.waited = {};
  ctx_.sector.reset();
  ctx_.failed = {};
  LoadResult result;
  // The port is reopened from scratch at the identification rate.
  if (const OpenResult open = openPort(static_cast<std::uint32_t>(state.currentBaud), true); !open.ok()) {
    result = {open.failure == OpenFailure::Stopped ? Outcome::Stopped : Outcome::PortUnavailable, state.loadStep, open};
  } else {
    result.outcome = identify(mode == Mode::Load);
    result.step = LoadStep::Identify;
    if (!result.ok()) result.where = ctx_.failed;
    if (result.ok() && mode == Mode::Load) {
      state.loadStep = LoadStep::WriteSectors;
      result = runLoad();
    }
  }
  result.elapsed = elapsedSince(pressed_, events_.waited);
  workerId_ = std::thread::id();
  {
    std::lock_guard lock(finishMutex_);
    lastResult_ = result;
    finished_ = true;
  }
  // Cleared only now: between identification and load the run is still in
  // progress, and a press in that gap must not start a second worker.
  state.loadRunning = false;
  finishCv_.notify_all();
}

Outcome LoadController::identify(bool loadFollows) {
  LoadState& state = ctx_.state;
  events_.phaseStarted(RunPhase::Identify);

  state.loadStep = LoadStep::Identify;
  std::uint8_t request[kMaxRequestLength];
  const std::uint32_t length = buildIdentifyRequest(request);
  Outcome outcome = runTransaction(ctx_, request, length);
  if (state.stopRequested && outcome != Outcome::Success) outcome = Outcome::Stopped;
  LoadResult result{outcome, LoadStep::Identify};
  result.where = ctx_.failed;
  result.elapsed = elapsedSince(pressed_, events_.waited);
  events_.phaseFinished(RunPhase::Identify, result, outcome != Outcome::Success || !loadFollows);
  return outcome;
}

LoadResult LoadController::runLoad() {
  events_.phaseStarted(RunPhase::Load);
  LoadResult result = loadProcedure();
  if (ctx_.state.stopRequested && !result.ok()) result.outcome = Outcome::Stopped;
  result.where = ctx_.failed;
  // The time ends with the run, before the operator reads its verdict.
  result.elapsed = elapsedSince(pressed_, events_.waited);
  events_.phaseFinished(RunPhase::Load, result, true);
  return result;
}

LoadResult LoadController::loadProcedure() {
  LoadState& state = ctx_.state;
  std::uint8_t request[kMaxRequestLength];

  // A card the requests cannot carry is refused before anything is agreed.
  if (!cardSectorSizeFits(state)) {
    const ProblemReport refusal{Problem::CardUnsupported, state.cardArea[kCardSectorSizeLog2]};
    events_.problem(refusal);
    LoadResult r{Outcome::DeviceUnsupported, LoadStep::SetParameters};
    r.refusal = refusal;
    return r;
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
    if (agreed == Outcome::Success) events_.rateRefused(rate, kDefaultRate);
    rate = kDefaultRate;
    rateRefused = true;
  }
  if (agreed != Outcome::Success) {
    LoadResult r{agreed, LoadStep::SetParameters};
    r.rateRefused = rateRefused;
    return r;
  }

  state.loadStep = LoadStep::WriteSectors;
  if (const OpenResult open = openPort(rate, true); !open.ok()) {
    LoadResult r{open.failure == OpenFailure::Stopped ? Outcome::Stopped : Outcome::PortUnavailable,
                 LoadStep::WriteSectors, open};
    r.rateRefused = rateRefused;
    return r;
  }
  LoadResult result{Outcome::Success, LoadStep::WriteSectors};
  result.lineRate = rate;
  result.rateRefused = rateRefused;

  // An image read before the run (and checked then) is neither read nor
  // parsed again: the image checked is the image sent.
  std::optional<MemoryMap> map;
  if (state.image) {
    map = alignToSectors(*state.image, state.sectorSize);
  } else {
    HexReader reader(state.hexFilePath, state.sectorSize);
    reader.setStopFlag(state.stopRequested);
    const HexError e = reader.readFile();
    if (e) {
      events_.problem({Problem::HexRefused, 0, 0, 0, e});
      result.outcome = e.fault == HexFault::Stopped ? Outcome::Stopped : Outcome::HexRefused;
      result.hex = e;
      return result;
    }
    map = reader.map();
  }
  if (!sectorNumbersFit(map->lastAddress, state.sectorSize)) {
    const ProblemReport refusal{Problem::SectorNumbers, 0, map->lastAddress, state.sectorSize};
    events_.problem(refusal);
    result.outcome = Outcome::DeviceUnsupported;
    result.refusal = refusal;
    return result;
  }
  result.outcome = writeSectors(ctx_, *map);
  result.step = state.loadStep;
  return result;
}

}  // namespace proshivon
