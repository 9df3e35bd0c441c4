// proshivon-cli: the loader for scripts and production lines.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <filesystem>
#include <vector>

#include "cli/console_display.h"
#include "cli/exit_status.h"
#include "cli/load_stats.h"
#include "cli/platform.h"
#include "cli/port_listing.h"
#include "cli/resize_watch.h"
#include "cli/stop_requests.h"
#include "image/hex_reader.h"
#include "link/port_discovery.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "loader/image_summary.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/load_trace.h"
#include "loader/messages.h"
#include "loader/packet_set.h"
#include "loader/port_reporter.h"
#include "loader/settings_store.h"
#include "proshivon/version.h"
#include "settings/user_settings.h"
#include "sim/sim_device.h"
#include "sim/sim_options.h"
#include "util/control_escape.h"
#include "util/format.h"
#include "util/system_text.h"

using namespace proshivon;
using json = nlohmann::ordered_json;

namespace {

constexpr const char* kProgram = "proshivon-cli";

#ifdef _WIN32
constexpr const char* kExitHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    the device refused, or the load failed at the device (negative replies, retries\n"
    "       out, end-of-load check failed, identification refused)\n"
    "  2    bad usage\n"
    "  3    the HEX file is refused or unreadable\n"
    "  4    the port cannot be opened (busy, missing, not a serial line)\n"
    "  5    the device did not answer, or the line was lost\n"
    "  130  stopped by Ctrl-C or Ctrl-Break, 143 by closing the console; a second one ends at once\n"
    "\n"
    "PORT is COMn or \"COM n\" (any number), or a device path (\\\\.\\COM12). Without --port:\n"
    "%PROSHIVON_PORT%, else the remembered COM number (HKEY_CURRENT_USER\\Software\\Kvarnis\\\n"
    "proshivon-cli\\Settings, CommNum).\n";
#else
constexpr const char* kExitHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    the device refused, or the load failed at the device (negative replies, retries\n"
    "       out, end-of-load check failed, identification refused)\n"
    "  2    bad usage\n"
    "  3    the HEX file is refused or unreadable\n"
    "  4    the port cannot be opened (busy, missing, no permission, not a serial line)\n"
    "  5    the device did not answer, or the line was lost\n"
    "  130  stopped by SIGINT, 143 stopped by SIGTERM; a second one ends at once\n"
    "\n"
    "PORT is a device path (/dev/ttyUSB0), COMn or \"COM n\" (through the port map\n"
    "~/.config/Kvarnis/ports/comN, else /dev/ttyS<n-1>), or auto (the one USB serial\n"
    "adapter present). Without --port: $PROSHIVON_PORT, else the remembered COM number.\n";
#endif

struct SimChoice {
  bool on = false;
  bool fast = false;
  std::string version, sectorLog2, features, fcsOrder, dump;
  std::vector<std::string> faults;
};

struct Options {
  std::string hexFile;
  std::optional<std::string> port;
  bool savePort = false;
  SimChoice sim;
  bool json = false;
  std::string trace, log;
  std::string progress = "auto";
  bool quiet = false;
  std::uint32_t sectorSize = 256;
};

int usageError(const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, why.c_str(), kProgram);
  return kExitUsage;
}

void listPorts() {
#ifndef _WIN32  // Windows ports have their own COM names: no port map
  std::printf("Порты по номерам (%s):\n", escapeControl(portMapFolder()).c_str());
  for (int n = 1; n <= 10; ++n) {
    const std::string device = portDevice(n);
    std::error_code ec;
    const bool exists = std::filesystem::exists(device, ec);
    std::printf("  COM %-2d  %-28s %s\n", n, escapeControl(device).c_str(), exists ? "есть" : "нет");
  }
#endif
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
  const std::string name = escapeControl(device);
  switch (r.failure) {
    case OpenFailure::NoPermission:
      return name + ": " + why +
             " — нет прав на порт; обычно нужно членство в группе dialout "
             "(sudo usermod -aG dialout $USER, затем войти в систему заново)";
    case OpenFailure::Busy:
      return name + ": порт занят другой программой";
    case OpenFailure::Missing:
      return name + ": " + why + " — нет такого устройства";
    case OpenFailure::NotSerial:
      return name + ": " + why + " — это не последовательный порт";
    default:
      return name + ": " + why;
  }
}

// The HEX refusal as a compiler would put it: file, line, the loader's text.
// A file with LF line ends gets a second line that says how to mend it.
void reportHexRefusal(ConsoleDisplay& display, const std::string& file, const HexError& e) {
  const messages::Message m = messages::hexErrorMessage(e);
  const std::string where = e.line ? format("%s:%u", escapeControl(file).c_str(), e.line) : escapeControl(file);
  display.error(where + ": " + m.text);
  if (e.lfLineEnds)
    display.error(escapeControl(file) +
                  ": строки файла заканчиваются LF, а не CR LF; преобразуйте его, например: "
                  "sed -i 's/\\r*$/\\r/' FILE (или unix2dos FILE)");
}

// Reads and checks the HEX file before anything touches the device.
std::optional<std::shared_ptr<const std::string>> readAndCheck(ConsoleDisplay& display, const std::string& file,
                                                               std::uint32_t sectorSize, HexError& error) {
  auto contents = std::make_shared<std::string>();
  error = readHexFile(file, *contents);
  if (!error) {
    MemoryMap map(sectorSize);
    error = parseHex(*contents, map);
  }
  if (error) {
    reportHexRefusal(display, file, error);
    return std::nullopt;
  }
  return contents;
}

std::string cardVersion(const LoadState& state) {
  const auto& c = state.cardArea;
  return format("%.2X%.2X.%.2X.%.2X", c[3], c[2], c[1], c[0]);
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

// The simulated device's memory against the image, byte for byte.
bool verifyDevice(const MemoryMap& expected, const sim::SimDevice& device, ConsoleDisplay& display) {
  const auto memory = device.memory();
  for (std::size_t a = 0; a < expected.image.size(); ++a) {
    if (memory[a] != expected.image[a]) {
      display.error(
          format("Память устройства не совпадает с образом: адрес 0x%05zX, ожидалось 0x%02X, "
                 "в устройстве 0x%02X",
                 a, expected.image[a], memory[a]));
      return false;
    }
  }
  display.note(format("Память устройства совпадает с образом (0x%05X..0x%05X).", expected.firstAddress,
                      expected.lastAddress));
  return true;
}

// Builds the simulated device's options from the prefixed command-line ones.
bool simOptionsOf(const SimChoice& c, sim::SimOptions& out, std::string& error) {
  out.pace = !c.fast;
  std::vector<std::pair<const char*, std::string>> given;
  if (!c.version.empty()) given.emplace_back("--version", c.version);
  if (!c.sectorLog2.empty()) given.emplace_back("--sector-log2", c.sectorLog2);
  if (!c.features.empty()) given.emplace_back("--features", c.features);
  if (!c.fcsOrder.empty()) given.emplace_back("--fcs-order", c.fcsOrder);
  if (!c.dump.empty()) given.emplace_back("--dump", c.dump);
  for (const auto& f : c.faults) given.emplace_back("--fault", f);
  for (const auto& [name, value] : given) {
    const std::vector<std::string> args = {name, value};
    std::size_t i = 0;
    if (sim::parseSimOption(args, i, out, error) != sim::OptionResult::Taken) {
      error = "--sim-" + std::string(name + 2) + ": " + error;
      return false;
    }
  }
  return true;
}

// What a run did, for the JSON report and the log.
struct RunFacts {
  std::string file;  // empty for an identification
  const LoadResult& result;
  int status;
  const LoadState& state;
  const LoadStats& stats;
  const MemoryMap* image;  // the image at the device's sector size, when read
  std::string port, device;
  double seconds;
  std::vector<std::string> messages;
};

json runReport(const RunFacts& f) {
  const bool identified = f.stats.identified();
  const auto& card = f.state.cardArea;
  auto known = [identified](json value) { return identified ? value : json(nullptr); };
  std::string failure;
  if (!f.result.ok()) {
    failure = !f.messages.empty() ? f.messages.back() : f.state.failureText;
    while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r')) failure.pop_back();
  }
  json report;
  // A load the device took whose memory then differs (the simulator only).
  const bool verifyFailed = f.result.ok() && f.status != kExitOk;
  report["outcome"] = verifyFailed ? "verify-failed" : outcomeName(f.result.outcome);
  report["exit_status"] = f.status;
  report["failure"] = failure;
  report["messages"] = f.messages;
  report["port"] = f.port;
  report["device"] = f.device;
  report["loader_version"] = known(cardVersion(f.state));
  report["sector_size"] = known(1u << std::min<unsigned>(card[kCardSectorSizeLog2], 31));
  report["features"] = known(format("0x%02X", card[kCardFeatures]));
  report["checksum_kind"] = known(checksumKindName(chooseChecksumKind(card[kCardFeatures])));
  report["file"] = f.file.empty() ? json(nullptr) : json(f.file);
  report["sha256"] = nullptr;
  report["bytes"] = nullptr;
  if (f.image && !f.file.empty()) {
    const ImageSummary s = summarizeImage(*f.image);
    report["sha256"] = s.sha256;
    report["bytes"] = s.imageBytes;
  }
  report["sectors_written"] = f.stats.sectorsWritten.load();
  report["sectors_blank"] = f.stats.sectorsBlank.load();
  report["retries"] = {{"timeouts", f.stats.timeouts.load()},
                       {"negative", f.stats.negatives.load()},
                       {"damaged", f.stats.damaged.load()}};
  report["seconds"] = std::round(f.seconds * 1000.0) / 1000.0;
  return report;
}

int runCheck(const Options& o) {
  ConsoleDisplay display(kProgram, stdout, stderr, false, ProgressMode::None);
  if (!isUsableSectorSize(o.sectorSize) || o.sectorSize > kMaxSectorSize)
    return usageError(format("--sector-size %u: a power of two up to %u is needed", o.sectorSize, kMaxSectorSize));
  HexError error;
  const auto contents = readAndCheck(display, o.hexFile, o.sectorSize, error);
  if (!contents) {
    if (o.json)
      std::printf("%s\n", json{{"file", o.hexFile},
                               {"outcome", "hex-refused"},
                               {"exit_status", kExitHexFile},
                               {"failure", messages::hexErrorMessage(error).text},
                               {"line", error.line}}
                              .dump()
                              .c_str());
    return kExitHexFile;
  }
  MemoryMap map(o.sectorSize);
  parseHex(**contents, map);
  const ImageSummary s = summarizeImage(map);
  if (o.json) {
    std::printf("%s\n", json{{"file", o.hexFile},
                             {"first_address", s.firstAddress},
                             {"last_address", s.lastAddress},
                             {"sector_size", s.sectorSize},
                             {"sectors", s.sectors},
                             {"blank_sectors", s.blankSectors},
                             {"bytes", s.imageBytes},
                             {"sha256", s.sha256},
                             {"expected_seconds_9600", s.expectedSeconds}}
                            .dump()
                            .c_str());
    return kExitOk;
  }
  std::printf("Файл: %s\n", escapeControl(o.hexFile).c_str());
  std::printf("Используемая область: 0x%05X..0x%05X\n", s.firstAddress, s.lastAddress);
  std::printf("Секторов по %u байт: %u (из них пустых: %u)\n", s.sectorSize, s.sectors, s.blankSectors);
  std::printf("Размер образа: %u байт\n", s.imageBytes);
  std::printf("SHA-256: %s\n", s.sha256.c_str());
  const int seconds = static_cast<int>(s.expectedSeconds + 0.5);
  std::printf("Ожидаемое время загрузки при 9600 бит/с: %.1f с (%d м. %02d с.)\n", s.expectedSeconds, seconds / 60,
              seconds % 60);
  return kExitOk;
}

int runDevice(const Options& o, bool loadMode) {
  if (o.port && o.port->empty()) return usageError("--port: an empty port name");
  if (o.sim.on && o.port) return usageError("--port and --simulate exclude each other");
  ProgressMode progress = ProgressMode::Auto;
  if (o.progress == "bar") progress = ProgressMode::Bar;
  if (o.progress == "lines") progress = ProgressMode::Lines;
  if (o.progress == "none") progress = ProgressMode::None;

#ifdef SIGPIPE
  // Robust output: a closed pipe on either stream never stops a load.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  // With --json the human texts go to stderr and stdout carries the object.
  std::FILE* human = o.json ? stderr : stdout;
  ConsoleDisplay display(kProgram, human, stderr, platform::isTerminal(human), progress, o.quiet);
  // A resized terminal gets the bar redrawn to its new width.
  const ResizeWatch resizeWatch([&display] { display.onResize(); });

  std::string portText;
  std::optional<int> portNumber;
  std::string portPath;
  std::optional<std::string> portArg = o.port;
  if (!portArg) {
    if (const char* env = std::getenv("PROSHIVON_PORT"); env && *env) portArg = env;
  }
  if (portArg && *portArg == "auto") {
    std::vector<SerialDevice> devices;
    std::string error;
    discoverSerialDevices(devices, error);
    const AutoPortChoice choice = pickSingleUsbAdapter(devices);
    if (!choice.device) {
      std::fprintf(stderr, "%s: --port auto: %s\n", kProgram,
                   choice.candidates.empty() ? "no USB serial adapter is present"
                                             : "more than one USB serial adapter is present:");
      for (const auto& line : serialDeviceLines(choice.candidates)) std::fprintf(stderr, "%s\n", line.c_str());
      std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
      return kExitUsage;
    }
    portArg = choice.device->path;
  }

  sim::SimOptions simOptions;
  if (o.sim.on) {
    std::string error;
    if (!simOptionsOf(o.sim, simOptions, error)) return usageError(error);
  }

  // A bad file never touches the device.
  std::shared_ptr<const std::string> contents;
  HexError hexError;
  if (loadMode) {
    auto checked = readAndCheck(display, o.hexFile, 256, hexError);
    if (checked) contents = *checked;
  }

  const std::unique_ptr<SettingsStore> settingsStore = openUserSettings(kProgram);
  SettingsStore& settings = *settingsStore;
  LoadState state;
  state.hexFilePath = o.hexFile;
  state.hexContents = contents;
  state.selectedPort = std::max(1, settings.readInt(kSettingsSection, "CommNum", 1));

  PortReporter reporter(display);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, std::fclose);
  std::unique_ptr<LoadTrace> trace;
  if (!o.trace.empty()) {
    traceFile.reset(platform::openForWriting(o.trace));
    if (!traceFile) {
      display.error(escapeControl(o.trace) + ": " + libraryErrorText(errno));
      return kExitUsage;
    }
    trace = std::make_unique<LoadTrace>(traceFile.get(), &reporter);
  }
  LoadStats stats(trace.get());
  SerialPort port;
  port.setListener(trace ? static_cast<PortListener*>(trace.get()) : &reporter);

  std::unique_ptr<sim::SimDevice> device;
  if (o.sim.on && (!loadMode || contents)) {
    device = std::make_unique<sim::SimDevice>(simOptions);
    std::string error;
    if (!device->start(error)) {
      display.error("simulator: " + error);
      port.setListener(nullptr);
      return kExitDeviceFailed;
    }
    port.setDevicePath(device->slavePath());
  } else if (portArg) {
    if (const int n = parsePortName(*portArg); n > 0) {
      state.selectedPort = n;
    } else {
      port.setDevicePath(*portArg);
    }
  }
  portText = port.devicePath().empty() ? format("COM%d", static_cast<int>(state.selectedPort)) : port.devicePath();
  port.setPortNumber(state.selectedPort);
  if (trace) {
    trace->note(std::string(kProgram) + " " + (loadMode ? "load " + o.hexFile : std::string("identify")));
    trace->note("port " + portText + " (" + port.deviceName() + ")");
  }

  Timing timing;
  if (const char* scale = std::getenv("PROSHIVON_TIME_SCALE")) timing.scale = std::max(0.001, std::atof(scale));

  const auto started = std::chrono::steady_clock::now();
  LoadResult result;
  if (loadMode && !contents) {
    result = LoadResult(Outcome::HexRefused, LoadStep::Identify);
    result.hex = hexError;
  } else {
    LoadController controller(state, port, display, timing, o.savePort ? &settings : nullptr);
    controller.setObserver(&stats);
    // The first SIGINT or SIGTERM (Ctrl-C on Windows) is the operator's stop.
    StopRequests stops([&controller] { controller.requestStop(); });
    if (!stops.ok()) {
      display.error(stops.error());
      port.setListener(nullptr);
      return kExitDeviceFailed;
    }
    controller.start(loadMode ? LoadController::Mode::Load : LoadController::Mode::IdentifyOnly);
    controller.waitFinished(std::chrono::hours(24 * 365));
    result = controller.lastResult();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (result.outcome == Outcome::PortUnavailable) display.error(openFailureReason(result.open, port.deviceName()));
  // Stopped during the identification the run's status differs: say it once
  // more for a log reader.
  if (result.outcome == Outcome::Stopped && !loadMode) display.note(messages::kStopped);
  if (result.ok() && !loadMode) printCard(state, display);

  MemoryMap map(isUsableSectorSize(state.sectorSize) ? state.sectorSize : 256);
  if (contents) parseHex(*contents, map);
  int status = exitStatusOf(result, StopRequests::firstSignal());
  if (result.ok() && device && loadMode && !verifyDevice(map, *device, display)) status = kExitDeviceFailed;

  if (o.json || !o.log.empty()) {
    const json report = runReport({loadMode ? o.hexFile : "", result, status, state, stats, contents ? &map : nullptr,
                                   portText, port.deviceName(), seconds, display.messages()});
    if (o.json) {
      std::fflush(stderr);
      std::printf("%s\n", report.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
      std::fflush(stdout);
    }
    if (!o.log.empty()) {
      const json line = {{"time", platform::utcNow()},
                         {"host", platform::hostName()},
                         {"port", portText},
                         {"file", report["file"]},
                         {"sha256", report["sha256"]},
                         {"loader_version", report["loader_version"]},
                         {"outcome", report["outcome"]},
                         {"exit_status", status},
                         {"seconds", report["seconds"]},
                         {"retries", report["retries"]}};
      if (const int err = platform::appendLine(o.log, line.dump(-1, ' ', false, json::error_handler_t::replace)))
        display.error(escapeControl(o.log) + ": " + messages::systemText(err));
    }
  }

  port.close();
  port.setListener(nullptr);
  if (device) device->stop();
  return status;
}

void addDeviceOptions(CLI::App* sub, Options& o) {
  sub->add_option("-p,--port", o.port, "the port: a device path, COMn, or auto")->type_name("PORT");
  sub->add_flag("--save-port", o.savePort, "remember a COM number given with --port (CommNum)");
#ifndef _WIN32  // the simulated device lives on a pseudo-terminal
  sub->add_flag("--simulate", o.sim.on, "use a simulated device on a pseudo-terminal, paced like a real line");
  sub->add_flag("--sim-fast", o.sim.fast, "the simulated device does not pace the line");
  sub->add_option("--sim-version", o.sim.version, "its bootloader version (default 1.2.0.7)")
      ->type_name("A.B.C.D");
  sub->add_option("--sim-sector-log2", o.sim.sectorLog2, "its sector size 2^N bytes (default 8)")->type_name("N");
  sub->add_option("--sim-features", o.sim.features, "its feature bits (default 0x04)")->type_name("0xNN");
  sub->add_option("--sim-fcs-order", o.sim.fcsOrder, "byte order of its reply FCS: low or high")
      ->type_name("ORDER");
  sub->add_option("--sim-dump", o.sim.dump, "write its memory after each end of load")->type_name("FILE");
  sub->add_option("--sim-fault", o.sim.faults, "a fault: KIND:CMD:N[-M][:STATUS] or vanish:N (repeatable)")
      ->type_name("SPEC");
#endif
  sub->add_flag("--json", o.json, "human texts to stderr, one JSON object on stdout at the end");
  sub->add_option("--trace", o.trace, "write every frame, time-out and retry to FILE")->type_name("FILE");
  sub->add_option("--log", o.log, "append one JSON line per run to FILE")->type_name("FILE");
  sub->add_option("--progress", o.progress, "auto, bar, lines or none")
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
      ->type_name("MODE");
  sub->add_flag("-q,--quiet", o.quiet, "print only the verdict");
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareConsole();
  std::vector<std::string> arguments = platform::utf8Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (auto& a : arguments) utf8Argv.push_back(a.data());
  Options o;
  CLI::App app{"Прошивон КЭ-7: loads firmware from an Intel-HEX file into a КЭ-7 device over RS-232.",
               kProgram};
  app.set_version_flag("-V,--version", std::string(kProgram) + " (Прошивон КЭ-7) " + kProgramVersion);
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  app.require_subcommand(1);
  app.footer(kExitHelp);

  CLI::App* load = app.add_subcommand("load", "load a HEX file into the device");
  load->add_option("HEXFILE", o.hexFile, "the Intel-HEX file")->required();
  addDeviceOptions(load, o);
  load->footer(kExitHelp);
  CLI::App* identify = app.add_subcommand("identify", "ask the device for its identification card");
  addDeviceOptions(identify, o);
  identify->footer(kExitHelp);
  CLI::App* check = app.add_subcommand("check", "check a HEX file and show what a load would send");
  check->add_option("HEXFILE", o.hexFile, "the Intel-HEX file")->required();
  check->add_option("--sector-size", o.sectorSize, "sector size in bytes (default 256)")->type_name("BYTES");
  check->add_flag("--json", o.json, "one JSON object on stdout");
  CLI::App* ports = app.add_subcommand("ports", "list the COM numbers and the serial devices present");

  try {
    app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usageError(e.what());
  }
  if (ports->parsed()) {
    listPorts();
    return kExitOk;
  }
  if (check->parsed()) return runCheck(o);
  return runDevice(o, load->parsed());
}
