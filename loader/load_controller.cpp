#include "loader/load_controller.h"

#include <chrono>
#include <memory>

#include "image/hex_reader.h"
#include "link/serial_port.h"
#include "loader/display.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"
#include "loader/sector_transfer.h"
#include "util/format.h"

namespace proshivon {

namespace {

constexpr const char* kTextPortBusy = "Последовательный порт занят!";
constexpr const char* kTextStopped = "СТОП от пользователя...";

}  // namespace

LoadController::LoadController(LoadState& state, SerialPort& port, Display& display, Timing timing)
    : ctx_{state, port, display, timing} {}

LoadController::~LoadController() {
  if (loadThread_.joinable()) {
    requestStop();
    loadThread_.join();
  }
}

void LoadController::joinWorker() {
  if (loadThread_.joinable()) loadThread_.join();
}

bool LoadController::start(Mode mode) {
  if (ctx_.state.loadRunning.exchange(true)) return false;
  joinWorker();  // the previous worker has ended: it cleared loadRunning last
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

void LoadController::showPortInfo() {
  // A line given by its device path has no COM number to show.
  const std::string path = ctx_.port.devicePath();
  ctx_.display.showPortInfo((path.empty() ? format("COM %d", ctx_.port.getPortNumber()) : path) + "   " +
                            format("%d", static_cast<int>(ctx_.port.getBaudRate())));
}

void LoadController::runLoadThread(Mode mode) {
  LoadState& state = ctx_.state;
  state.loadRunning = true;
  workerId_ = std::this_thread::get_id();
  bool result = false;
  // The port is reopened from scratch at the identification rate.
  if (ctx_.port.close()) {
    ctx_.port.setPortNumber(state.selectedPort);
    ctx_.port.setBaudRate(static_cast<std::uint32_t>(state.currentBaud));
    ctx_.port.open();
    if (ctx_.port.getHandle() == -1) {
      ctx_.display.messageBox(kTextPortBusy, "Информация", IconKind::Information);
      ctx_.display.showPortInfo("Занят!");
    } else {
      showPortInfo();
      ctx_.display.setProgressPos(0);
      result = identify(mode == Mode::Load);
      if (result && mode == Mode::Load) {
        state.loadStep = LoadStep::WriteSectors;
        result = runLoad();
      }
    }
  }
  lastResult_ = result;
  workerId_ = std::thread::id();
  // Cleared only now: between identification and load the run is still in
  // progress, and a press in that gap must not start a second worker.
  state.loadRunning = false;
  {
    std::lock_guard lock(finishMutex_);
    finished_ = true;
  }
  finishCv_.notify_all();
}

void LoadController::beginRun() {
  LoadState& state = ctx_.state;
  state.loadRunning = true;
  state.stopRequested = false;
  state.stopEvent.reset();
}

bool LoadController::identify(bool loadFollows) {
  LoadState& state = ctx_.state;
  Display& d = ctx_.display;
  beginRun();
  d.setProgressPos(0);
  d.enableCommands(false);
  d.showState(StatePicture::Loading);
  d.showStatus("Получаю визитку устройства...");
  d.setLoadCaption("СТОП!");
  d.showProgressText("");

  state.loadStep = LoadStep::Identify;
  std::uint8_t request[kMaxRequestLength];
  const std::uint32_t length = buildIdentifyRequest(request);
  const bool ok = runTransaction(ctx_, request, length);
  if (ok) {
    d.showState(StatePicture::Completed);
    d.showStatus("Успешно завершена...");
  } else {
    d.showState(StatePicture::Failed);
    d.showStatus("Завершена с ошибкой...");
    if (state.stopRequested) state.failureText = kTextStopped;
  }
  if (!ok || !loadFollows) {
    d.setLoadCaption("Загрузка");
    d.enableCommands(true);
  }
  return ok;
}

bool LoadController::runLoad() {
  LoadState& state = ctx_.state;
  Display& d = ctx_.display;
  beginRun();
  d.enableCommands(false);
  d.showState(StatePicture::Loading);
  d.showStatus("Выполняется загрузка...");
  d.setLoadCaption("СТОП!");
  d.showAddress("0x0000");
  const auto started = std::chrono::steady_clock::now();
  d.showProgressText("");

  // A failure before the sector pass writes no reason of its own; without
  // this the status line would show a stale reason from an earlier load.
  state.failureText = "Завершена с ошибкой!\r\n";
  const bool ok = loadProcedure();
  if (ok) {
    d.showState(StatePicture::Completed);
    d.showStatus("Успешно завершена...");
  } else {
    d.showState(StatePicture::Failed);
    if (state.stopRequested) state.failureText = kTextStopped;
    d.showStatus(state.failureText);
  }
  d.setLoadCaption("Загрузка");
  const auto elapsed = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  const int minutes = elapsed / 60;
  const int seconds = elapsed - 60 * minutes;
  d.showProgressText(format("Время загрузки:\n %.2d м. %.2d с.", minutes, seconds));
  d.enableCommands(true);
  return ok;
}

bool LoadController::loadProcedure() {
  LoadState& state = ctx_.state;
  std::uint8_t request[kMaxRequestLength];

  // A card the requests cannot carry is refused before anything is agreed.
  if (const std::string refusal = checkCardSectorSize(state); !refusal.empty()) {
    ctx_.display.messageBox(refusal, "Ошибка", IconKind::Error);
    return false;
  }
  state.loadStep = LoadStep::SetParameters;
  const std::uint32_t length = buildParametersRequest(state, request);
  if (!runTransaction(ctx_, request, length)) return false;

  state.loadStep = LoadStep::WriteSectors;
  if (!reopenPort(workingRate)) return false;

  // Released on every path when it goes out of scope.
  auto reader = std::make_unique<HexReader>(state.hexFilePath, state.sectorSize, ctx_.display);
  reader->setStopFlag(state.stopRequested);
  if (!reader->readFile()) return false;
  if (const std::string refusal = checkSectorNumbers(reader->map().lastAddress, state.sectorSize);
      !refusal.empty()) {
    ctx_.display.messageBox(refusal, "Ошибка", IconKind::Error);
    return false;
  }

  bool endLoadFailed = false;
  if (writeSectors(ctx_, reader->map(), endLoadFailed)) return true;
  state.failureText = endLoadFailed ? "Не сошлась контрольная сумма записанной области памяти\r\n"
                                    : "Завершена с ошибкой!\r\n";
  return false;
}

bool LoadController::reopenPort(std::uint32_t rate) {
  LoadState& state = ctx_.state;
  if (!ctx_.port.close()) return false;
  ctx_.port.setPortNumber(state.selectedPort);
  ctx_.port.setBaudRate(rate);
  ctx_.port.open();
  if (ctx_.port.getHandle() == -1) {
    ctx_.display.messageBox(kTextPortBusy, "Информация", IconKind::Information);
    ctx_.display.showPortInfo("Занят!");
    return false;
  }
  showPortInfo();
  return true;
}

}  // namespace proshivon
