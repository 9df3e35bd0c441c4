// proshivon-cli: the loader for scripts and production lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "settings/qt_settings_store.h"
#include "cli/console_display.h"
#include "cli/port_listing.h"
#include "cli/resize_watch.h"
#include "image/hex_reader.h"
#include "link/port_discovery.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/messages.h"
#include "loader/port_reporter.h"
#include "loader/settings_store.h"
#include "loader/packet_set.h"
#include "sim/sim_device.h"
#include "proshivon/version.h"
#include "sim/sim_options.h"
#include "util/control_escape.h"
#include "util/format.h"

using namespace proshivon;

namespace {

constexpr const char* kProgram = "proshivon-cli";
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

void usage(std::FILE* to) {
  std::fprintf(to,
               "Usage: %s load HEXFILE [--port PORT | --simulate [SIMULATOR OPTIONS]]\n"
               "       %s identify [--port PORT | --simulate [SIMULATOR OPTIONS]]\n"
               "       %s ports\n"
               "       %s --help | --version\n"
               "PORT is a device path (/dev/ttyUSB0) or COMn / \"COM n\" resolved through the port map\n"
               "(~/.config/Kvarnis/ports/comN, else /dev/ttyS<n-1>); without it, the stored CommNum.\n"
               "--simulate loads into a simulated device on a pseudo-terminal, paced at the real line\n"
               "rates, and compares its memory with the image. Simulator options:\n"
               "  --fast              do not pace the line\n"
               "%s"
               "Exit status: 0 success, 1 failure (the operator's stop included), 2 bad usage;\n"
               "a second SIGINT or SIGTERM ends at once with 128 + the signal number.\n",
               kProgram, kProgram, kProgram, kProgram, sim::kSimOptionsHelp);
}

int badUsage(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  usage(stderr);
  return kExitUsage;
}

// Signal handling: the first SIGINT or SIGTERM is the operator's stop, handed
// to a watcher thread through an eventfd; a second one, of either kind, ends
// the program at once.
int signalFd = -1;
std::atomic<int> interrupts{0};

void onSignal(int sig) {
  if (interrupts.fetch_add(1) >= 1) _exit(128 + sig);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(signalFd, &one, sizeof one);
}

void listPorts() {
  std::printf("Порты по номерам (%s):\n", escapeControl(portMapFolder()).c_str());
  for (int n = 1; n <= 10; ++n) {
    const std::string device = portDevice(n);
    const bool exists = ::access(device.c_str(), F_OK) == 0;
    std::printf("  COM %-2d  %-28s %s\n", n, escapeControl(device).c_str(), exists ? "есть" : "нет");
  }
  std::printf("Последовательные устройства:\n");
  std::vector<SerialDevice> devices;
  std::string error;
  if (!discoverSerialDevices(devices, error)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
  }
  for (const auto& line : serialDeviceLines(devices)) std::printf("%s\n", line.c_str());
  if (devices.empty()) std::printf("  (нет)\n");
}

std::string openFailureReason(const OpenResult& r, const std::string& device) {
  const std::string why = messages::systemText(r.error);
  switch (r.failure) {
    case OpenFailure::NoPermission:
      return device + ": " + why +
             " — нет прав на порт; обычно нужно членство в группе dialout "
             "(sudo usermod -aG dialout $USER, затем войти в систему заново)";
    case OpenFailure::Busy:
      return device + ": порт занят другой программой";
    case OpenFailure::Missing:
      return device + ": " + why + " — нет такого устройства";
    case OpenFailure::NotSerial:
      return device + ": " + why + " — это не последовательный порт";
    default:
      return device + ": " + why;
  }
}

// The device's memory against the image, byte for byte over the whole map.
bool verifyDevice(const LoadState& state, const sim::SimDevice& device, ConsoleDisplay& display) {
  HexReader reader(state.hexFilePath, state.sectorSize);  // read a second time for the check
  if (reader.readFile()) {
    display.error("не удалось перечитать HEX- файл для сверки");
    return false;
  }
  const auto& expected = reader.map().image;
  const auto memory = device.memory();
  for (std::size_t a = 0; a < expected.size(); ++a) {
    if (memory[a] != expected[a]) {
      display.error(
          format("Память устройства не совпадает с образом: адрес 0x%05zX, ожидалось 0x%02X, "
                 "в устройстве 0x%02X",
                 a, expected[a], memory[a]));
      return false;
    }
  }
  display.note(format("Память устройства совпадает с образом (0x%05X..0x%05X).", reader.map().firstAddress,
                      reader.map().lastAddress));
  return true;
}

void printCard(const LoadState& state, ConsoleDisplay& display) {
  const std::uint8_t log2 = state.cardArea[kCardSectorSizeLog2];
  const std::uint8_t features = state.cardArea[kCardFeatures];
  display.note(log2 < 32 ? format("Размер сектора: %u байт (2^%u)", 1u << log2, log2)
                         : format("Размер сектора: 2^%u байт", log2));
  std::string offered;
  for (int kind = 0; kind < 4; ++kind)
    if (features & (1u << (kind + 2)))
      offered += std::string(offered.empty() ? "" : ", ") + checksumKindName(static_cast<ChecksumKind>(kind));
  display.note(format("Признаки: 0x%02X (пустые сектора %s; контрольные суммы: %s)", features,
                      (features & kFeatureFullBlankSectors) ? "передаются полностью" : "передаются коротко",
                      offered.empty() ? "не указаны" : offered.c_str()));
  display.note(std::string("Выбранная контрольная сумма: ") + checksumKindName(chooseChecksumKind(features)));
  if (const std::string refusal = checkCardSectorSize(state); !refusal.empty()) display.note(refusal);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return badUsage("no command");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    usage(stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("%s (Прошивон КЭ-7) %s\n", kProgram, kProgramVersion);
    return kExitOk;
  }
  if (command == "ports") {
    if (args.size() != 1) return badUsage("ports takes no arguments");
    listPorts();
    return kExitOk;
  }
  if (command != "load" && command != "identify") return badUsage("unknown command '" + command + "'");

  std::size_t i = 1;
  std::string hexFile;
  if (command == "load") {
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) return badUsage("load needs a HEX file");
    hexFile = args[1];
    i = 2;
  }
  std::string portArg;
  bool simulate = false;
  sim::SimOptions simOptions;
  simOptions.pace = true;
  for (; i < args.size();) {
    if (args[i] == "--port" && !simulate) {
      if (i + 1 >= args.size()) return badUsage("--port needs a value");
      portArg = args[i + 1];
      i += 2;
    } else if (args[i] == "--simulate" && !simulate) {
      simulate = true;
      ++i;
    } else if (simulate && args[i] == "--fast") {
      simOptions.pace = false;
      ++i;
    } else if (simulate) {
      std::string error;
      const auto r = sim::parseSimOption(args, i, simOptions, error);
      if (r == sim::OptionResult::Unknown) return badUsage("unknown simulator option '" + args[i] + "'");
      if (r == sim::OptionResult::Bad) return badUsage(error);
    } else {
      return badUsage("unknown option '" + args[i] + "'");
    }
  }
  if (simulate && !portArg.empty()) return badUsage("--port and --simulate exclude each other");

  QtSettingsStore settings(QString::fromLatin1(kProgram));
  ConsoleDisplay display(kProgram, stdout, stderr, ::isatty(STDOUT_FILENO) == 1);
  // A resized terminal gets the bar redrawn to its new width.
  const ResizeWatch resizeWatch([&display] { display.onResize(); });
  PortReporter reporter(display);
  SerialPort port;
  port.setListener(&reporter);
  LoadState state;
  state.hexFilePath = hexFile;
  state.selectedPort = std::max(1, settings.readInt(kSettingsSection, "CommNum", 1));

  std::unique_ptr<sim::SimDevice> device;
  if (simulate) {
    device = std::make_unique<sim::SimDevice>(simOptions);
    std::string error;
    if (!device->start(error)) {
      display.error("simulator: " + error);
      return kExitFailed;
    }
    port.setDevicePath(device->slavePath());
  } else if (!portArg.empty()) {
    if (const int n = parsePortName(portArg); n > 0) {
      state.selectedPort = n;
    } else {
      port.setDevicePath(portArg);
    }
  }

  Timing timing;
  if (const char* scale = std::getenv("PROSHIVON_TIME_SCALE"))
    timing.scale = std::max(0.001, std::atof(scale));

  signalFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  LoadResult result;
  {
    LoadController controller(state, port, display, timing, &settings);
    std::thread watcher([&] {
      pollfd fds[2] = {{signalFd, POLLIN, 0}, {doneFd, POLLIN, 0}};
      for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents) {
          std::uint64_t v;
          [[maybe_unused]] auto n = ::read(signalFd, &v, sizeof v);
          controller.requestStop();
        }
      }
    });
    controller.start(command == "identify" ? LoadController::Mode::IdentifyOnly : LoadController::Mode::Load);
    controller.waitFinished(std::chrono::hours(24 * 365));
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(doneFd, &one, sizeof one);
    watcher.join();
    result = controller.lastResult();
  }
  if (result.outcome == Outcome::PortUnavailable) display.error(openFailureReason(result.open, port.deviceName()));
  bool ok = result.ok();
  if (state.stopRequested && !ok) {
    // The run's failure path has shown it; say it once more for a log reader
    // when the stop came during identification, where the status differs.
    if (command == "identify") display.note("СТОП от пользователя...");
  }
  if (ok && command == "identify") printCard(state, display);
  if (ok && device && command == "load") ok = verifyDevice(state, *device, display);
  port.close();
  port.setListener(nullptr);
  if (device) device->stop();
  return ok ? kExitOk : kExitFailed;
}
