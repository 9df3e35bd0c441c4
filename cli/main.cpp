// proshivon-cli: the loader for scripts and production lines.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_suggestion.h"
#include "cli/console_display.h"
#include "cli/console_text.h"
#include "cli/exit_status.h"
#include "cli/gang_board.h"
#include "cli/load_stats.h"
#include "cli/platform.h"
#include "cli/port_listing.h"
#include "cli/resize_watch.h"
#include "cli/run_report.h"
#include "cli/stop_requests.h"
#include "image/file_look.h"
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
#include "loader/sector_transfer.h"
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

// The statuses and port names that differ between the platforms; the rest of
// the footer is shared.
#ifdef _WIN32
#define PROSHIVON_OPEN_FAILURES "(busy, missing, not a serial line)"
#define PROSHIVON_STOPS "130  stopped by Ctrl-C or Ctrl-Break, 143 by closing the console"
#define PROSHIVON_PORT_HELP                                                                       \
  "PORT is COMn or \"COM n\" (any number), or a device path (\\\\.\\COM12); network ports\n"   \
  "(rfc2217://HOST:PORT) are not available on Windows. Without --port:\n"                     \
  "%PROSHIVON_PORT%, else the remembered COM number (HKEY_CURRENT_USER\\Software\\Kvarnis\\\n"   \
  "proshivon-cli\\Settings, CommNum), else status 2 with the ports found.\n"
#else
#define PROSHIVON_OPEN_FAILURES                                                         \
  "(busy, missing, no permission, not a serial line; on the network: host not found,\n" \
  "       connection refused, no answer in time, the server does not set the line or\n" \
  "       closes the connection)"
#define PROSHIVON_STOPS                                                                      \
  "130  stopped by SIGINT (Ctrl-C), 143 by SIGTERM, 129 by SIGHUP (the terminal or the\n" \
  "       session closed)"
#define PROSHIVON_PORT_HELP                                                                  \
  "PORT is a device path (/dev/ttyUSB0), COMn or \"COM n\" (through the port map\n"           \
  "~/.config/Kvarnis/ports/comN, else /dev/ttyS<n-1>), or auto (the one USB serial\n"        \
  "adapter present), or rfc2217://HOST:PORT (a line behind a port server on the network,\n" \
  "RFC 2217, e.g. ser2net). Without --port: $PROSHIVON_PORT, else the remembered COM number,\n" \
  "else the one USB serial adapter present (named on stderr); with none or several,\n"     \
  "status 2 with the ports found. No port that nobody chose is ever written to.\n"
#endif

constexpr const char* kExitHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    the device refused, or the load failed at the device (negative replies, retries\n"
    "       out, end-of-load check failed, identification refused)\n"
    "  2    bad usage\n"
    "  3    the HEX file is refused or unreadable\n"
    "  4    the port cannot be opened " PROSHIVON_OPEN_FAILURES "\n"
    "  5    the device did not answer, or the line was lost\n"
    "  " PROSHIVON_STOPS "; a second one ends at once\n"
    "  With several ports: 0 when every device succeeded, else the status of the first\n"
    "  failing port in the order given.\n"
    "  A side file (--trace, --log, --sim-dump) that cannot be written, or a COM number\n"
    "  that --save-port cannot keep, is said on stderr and the status stays the device's;\n"
    "  a --trace that cannot be opened is status 2 before anything is sent. A FIFO\n"
    "  without a reader is refused at once, never waited for.\n"
    "\n" PROSHIVON_PORT_HELP;

// --help-all, which the man page is made from, with each command as a
// sub-section of its own: help2man ends a paragraph only at a blank line, and
// takes an unindented line ending in ':' over indented ones as a sub-heading.
class ManPageFormatter : public CLI::Formatter {
 public:
  std::string make_expanded(const CLI::App* sub) const override {
    std::string out = "\n" + sub->get_display_name(true) + ":\n  " + sub->get_description() + "\n";
    std::string body = CLI::detail::find_and_replace(
        make_positionals(sub) + make_groups(sub, CLI::AppFormatMode::Sub), "\n\n", "\n");
    if (!body.empty() && body.front() == '\n') body.erase(0, 1);
    if (!body.empty())
      out += "\n  " + CLI::detail::find_and_replace(body.substr(0, body.size() - 1), "\n", "\n  ") + "\n";
    return out;
  }
};

struct SimChoice {
  int count = 0;  // simulated devices; 0 for none
  bool fast = false;
  std::string version, sectorLog2, features, fcsOrder, maxRate, dump;
  std::vector<std::string> faults;
};

struct Options {
  std::string hexFile;
  std::vector<std::string> ports;
  std::string rate;  // empty: the default, 9600 bit/s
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

void listPorts(bool asJson) {
  const Discovery<SerialDevice> found = discoverSerialDevices();
  const std::vector<SerialDevice>& devices = found.items;
  if (asJson) {
    // The same facts as the lines below, for scripts.
    json out;
    out["schema"] = kReportSchema;
    out["version"] = kProgramVersion;
    json numbered = json::array();
#ifndef _WIN32  // Windows ports have their own COM names: no port map
    out["port_map"] = portMapFolder();
    for (int n = 1; n <= 10; ++n) {
      const std::string device = portDevice(n);
      std::error_code ec;
      numbered.push_back({{"com", n}, {"device", device}, {"present", std::filesystem::exists(device, ec)}});
    }
#endif
    out["numbered"] = numbered;
    json listed = json::array();
    auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
    for (const auto& d : devices)
      listed.push_back({{"path", d.path},
                        {"usb_id", orNull(d.usbId)},
                        {"driver", orNull(d.driver)},
                        {"manufacturer", orNull(d.manufacturer)},
                        {"product", orNull(d.product)},
                        {"serial_number", orNull(d.serialNumber)},
                        {"by_id_link", orNull(d.byIdLink)}});
    out["devices"] = listed;
    if (!found.ok()) std::fprintf(stderr, "%s: %s\n", kProgram, found.failure.c_str());
    std::printf("%s\n", out.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    return;
  }
#ifndef _WIN32
  std::printf("%s\n", messages::portMapHeading(escapeControl(portMapFolder())).c_str());
  for (int n = 1; n <= 10; ++n) {
    const std::string device = portDevice(n);
    std::error_code ec;
    const bool exists = std::filesystem::exists(device, ec);
    std::printf("%s\n", messages::portMapLine(n, escapeControl(device), exists).c_str());
  }
#endif
  std::printf("%s\n", messages::serialDevicesHeading());
  if (!found.ok()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, found.failure.c_str());
  }
  for (const auto& line : serialDeviceLines(devices)) std::printf("%s\n", line.c_str());
  if (devices.empty()) std::printf("%s\n", messages::noneListed());
}

// Why a side file (--trace, --log) could not be written; `err` is the
// system's code. A FIFO without a reader is refused at once rather than
// waited for.
std::string sideFileFailure(const std::string& path, int err, bool libraryCode) {
  std::string why = libraryCode ? libraryErrorText(err) : systemErrorText(err);
#ifndef _WIN32
  if (err == ENXIO) why += messages::fifoNoReader();
  if (err == EAGAIN) why += messages::fifoFull();
#endif
  return escapeControl(path) + ": " + why;
}

// The HEX refusal as a compiler would put it: file, line, the loader's text.
// A second line says how to mend a file with LF line ends, or what a file
// that is no HEX at all looks like.
void reportHexRefusal(OperatorConsole& display, const std::string& file, const HexError& e,
                      const std::string& contents) {
  const messages::Message m = messages::hexErrorMessage(e);
  const std::string where = e.line ? format("%s:%u", escapeControl(file).c_str(), e.line) : escapeControl(file);
  display.error(where + ": " + m.text);
  if (e.lfLineEnds) {
    display.error(escapeControl(file) + ": " + messages::lfLineEndsHint());
    return;
  }
  // Only a refusal of what was read: an open or read failure says it all.
  switch (e.fault) {
    case HexFault::PastEnd:
    case HexFault::NoColon:
    case HexFault::NoCr:
    case HexFault::BadChecksum:
    case HexFault::BadAddressRecord:
    case HexFault::UnknownRecordType:
    case HexFault::AllBlank:
      if (const std::string hint = messages::notHexHint(lookOfFile(contents)); !hint.empty())
        display.error(escapeControl(file) + ": " + hint);
      break;
    default:
      break;
  }
}

// Reads and checks the HEX file before anything touches the device, and
// parses it once: every port's run and report share the map. Records that set
// the same byte are loaded as they stand (the later one wins), with a
// warning: nearly always two merged images that disagree.
std::shared_ptr<const MemoryMap> readAndCheck(OperatorConsole& display, const std::string& file, HexError& error,
                                              HexOverlap* overlapOut = nullptr) {
  std::string contents;
  error = readHexFile(file, contents);
  HexOverlap overlap;
  // At sector size 1 the map's range is the bytes set; each device's sector
  // size widens it (alignToSectors).
  auto map = std::make_shared<MemoryMap>(1);
  if (!error) error = parseHex(contents, *map, nullptr, &overlap);
  if (error) {
    reportHexRefusal(display, file, error, contents);
    return nullptr;
  }
  if (overlap)
    display.error(format("%s:%u: ", escapeControl(file).c_str(), overlap.secondLine) +
                  messages::overlapWarning(overlap));
  if (overlapOut) *overlapOut = overlap;
  return map;
}

// The card is what identify is for: printed even when quiet.
void printCard(const LoadState& state, OperatorConsole& display) {
  const std::uint8_t log2 = state.cardArea[kCardSectorSizeLog2];
  const std::uint8_t features = state.cardArea[kCardFeatures];
  display.result(messages::cardSectorSizeLine(log2));
  display.result(messages::cardFeaturesLine(features));
  display.result(messages::cardChecksumLine(checksumKindName(chooseChecksumKind(features))));
  if (!cardSectorSizeFits(state)) display.result(messages::cardSectorSizeRefusal(log2));
}

// The simulated device's memory against the image, byte for byte; the text
// of the first difference, empty when there is none.
std::string verifyDevice(const MemoryMap& expected, const sim::SimDevice& device, OperatorConsole& display) {
  const auto memory = device.memory();
  for (std::size_t a = 0; a < expected.image.size(); ++a) {
    if (memory[a] != expected.image[a]) {
      const std::string text = messages::memoryMismatch(a, expected.image[a], memory[a]);
      display.error(text);
      return text;
    }
  }
  display.note(messages::memoryMatches(expected.firstAddress, expected.lastAddress));
  return {};
}

// Builds the simulated device's options from the prefixed command-line ones.
bool simOptionsOf(const SimChoice& c, sim::SimOptions& out, std::string& error) {
  out.pace = !c.fast;
  // Each command-line option with the simulator's own that it stands for.
  struct Given {
    const char *ours, *device;
    std::string value;
  };
  std::vector<Given> given;
  if (!c.version.empty()) given.push_back({"--sim-version", "--device-version", c.version});
  if (!c.sectorLog2.empty()) given.push_back({"--sim-sector-log2", "--sector-log2", c.sectorLog2});
  if (!c.features.empty()) given.push_back({"--sim-features", "--features", c.features});
  if (!c.fcsOrder.empty()) given.push_back({"--sim-fcs-order", "--fcs-order", c.fcsOrder});
  if (!c.maxRate.empty()) given.push_back({"--sim-max-rate", "--max-rate", c.maxRate});
  if (!c.dump.empty()) given.push_back({"--sim-dump", "--dump", c.dump});
  for (const auto& f : c.faults) given.push_back({"--sim-fault", "--fault", f});
  for (const auto& g : given) {
    const std::vector<std::string> args = {g.device, g.value};
    std::size_t i = 0;
    if (sim::parseSimOption(args, i, out, error) != sim::OptionResult::Taken) {
      // The simulator's text names its own option; the operator typed ours.
      if (const std::size_t at = error.find(g.device); at != std::string::npos)
        error.replace(at, std::strlen(g.device), g.ours);
      else
        error = std::string(g.ours) + ": " + error;
      return false;
    }
  }
  return true;
}

int runCheck(const Options& o) {
  ConsoleDisplay display(kProgram, stdout, stderr, false, ProgressMode::None);
  if (!isUsableSectorSize(o.sectorSize) || o.sectorSize > kMaxSectorSize)
    return usageError(format("--sector-size %u: a power of two up to %u is needed", o.sectorSize, kMaxSectorSize));
  HexError error;
  HexOverlap overlap;
  const auto parsed = readAndCheck(display, o.hexFile, error, &overlap);
  if (!parsed) {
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
  const ImageSummary s = summarizeImage(alignToSectors(*parsed, o.sectorSize));
  if (o.json) {
    std::printf("%s\n", json{{"file", o.hexFile},
                             {"first_address", s.firstAddress},
                             {"last_address", s.lastAddress},
                             {"sector_size", s.sectorSize},
                             {"sectors", s.sectors},
                             {"blank_sectors", s.blankSectors},
                             {"bytes", s.imageBytes},
                             {"sha256", s.sha256},
                             {"expected_seconds_9600", s.expectedSeconds},
                             {"overlap", overlap ? json{{"address", overlap.address},
                                                        {"first_line", overlap.firstLine},
                                                        {"second_line", overlap.secondLine}}
                                                 : json(nullptr)}}
                            .dump()
                            .c_str());
    return kExitOk;
  }
  for (const std::string& line :
       {messages::checkFile(escapeControl(o.hexFile)), messages::checkRange(s.firstAddress, s.lastAddress),
        messages::checkSectors(s.sectorSize, s.sectors, s.blankSectors), messages::checkBytes(s.imageBytes),
        "SHA-256: " + s.sha256, messages::checkTime(s.expectedSeconds)})
    std::printf("%s\n", line.c_str());
  return kExitOk;
}

// One port's run: its line, its device (simulated or not), its controller and
// what they report. Nothing is shared between stations but the image.
struct Station {
  std::string name;  // the port as the operator knows it
  OperatorConsole* display = nullptr;
  LoadState state;
  std::unique_ptr<PortReporter> reporter;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile{nullptr, std::fclose};
  std::unique_ptr<LoadTrace> trace;
  std::unique_ptr<LoadStats> stats;
  PortAddress address;  // the line, resolved once
  SerialPort port;
  std::unique_ptr<sim::SimDevice> device;
  std::unique_ptr<LoadController> controller;
  LoadResult result;
  double seconds = 0;
  int status = kExitOk;
};

// A list of ports "a,b,c", each without blanks at its ends ("COM 1" keeps its
// inner one); an empty entry stays, to be refused.
std::vector<std::string> splitPorts(const std::string& list) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = list.find(',', from);
    std::string entry = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    entry.erase(0, entry.find_first_not_of(' '));
    entry.erase(entry.find_last_not_of(' ') + 1);
    out.push_back(entry);
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

// The device a port name stands for, to tell the same port given twice.
std::string deviceIdentity(const std::string& port) {
  if (const auto net = parseNetAddress(port)) {
    // Host names know no case.
    std::string host = net->host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return kNetScheme + host + ":" + std::to_string(std::stoi(net->port));
  }
  const int n = parsePortName(port);
  const std::string path = n > 0 ? portDevice(n) : port;
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

void printSummary(std::FILE* to, const std::vector<std::unique_ptr<Station>>& stations,
                  const std::vector<nlohmann::ordered_json>& reports) {
  const auto header = messages::summaryHeader();
  std::vector<std::vector<std::string>> rows = {{header.begin(), header.end()}};
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const auto& r = reports[i];
    std::string rate = r["line_rate"].is_number() ? std::to_string(r["line_rate"].get<unsigned>()) : "-";
    if (r["rate_refused"].get<bool>()) rate += " (" + messages::rateNotTaken(r["rate_asked"].get<unsigned>()) + ")";
    rows.push_back({stations[i]->name, r["loader_version"].is_string() ? r["loader_version"].get<std::string>() : "-",
                    rate, r["outcome"].get<std::string>(), format("%.1f", stations[i]->seconds),
                    r["failure_text"].get<std::string>()});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], columnsOf(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The seconds right-aligned; the last column is not padded.
      const std::string pad(widths[c] - columnsOf(row[c]), ' ');
      line += c == 4 ? pad + row[c] : c + 1 < row.size() ? row[c] + pad : row[c];
      if (c + 1 < row.size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(to, "%s\n", line.c_str());
  }
  std::fflush(to);
}

// What the options ask for, checked and resolved: the ports in order, the
// rate, the progress, the simulated devices.
struct Plan {
  bool loadMode = true;
  std::vector<std::string> ports;  // empty with --simulate
  int savedPort = 0;               // the remembered COM number; 0 for none
  std::size_t count = 1;           // stations
  bool gang = false;
  std::uint32_t rate = 0;  // --rate; 0 when not given
  ProgressMode progress = ProgressMode::Auto;
  sim::SimOptions simOptions;
  Timing timing;

  // Each file a port writes gets the port's number in the order given.
  std::string perPort(const std::string& path, std::size_t i) const {
    return gang ? path + "." + std::to_string(i + 1) : path;
  }
};

// Options to plan. The ports, in the order given: --port (repeated or
// comma-separated), else $PROSHIVON_PORT, else the remembered COM number, else
// the one USB serial adapter present. A port that nobody chose is never
// written to. Returns kExitOk, or the status to end with (the usage error said).
int makePlan(const Options& o, bool loadMode, SettingsStore& settings, Plan& plan) {
  if (o.sim.count && !o.ports.empty()) return usageError("--port and --simulate exclude each other");
  const SimChoice& c = o.sim;
  if (!c.count && (c.fast || !c.version.empty() || !c.sectorLog2.empty() || !c.features.empty() ||
                   !c.fcsOrder.empty() || !c.maxRate.empty() || !c.dump.empty() || !c.faults.empty()))
    return usageError("the --sim- options need --simulate");
  plan.loadMode = loadMode;
  plan.rate = static_cast<std::uint32_t>(o.rate.empty() ? 0 : std::stoul(o.rate));  // checked by the parser
  if (o.progress == "bar") plan.progress = ProgressMode::Bar;
  if (o.progress == "lines") plan.progress = ProgressMode::Lines;
  if (o.progress == "none") plan.progress = ProgressMode::None;

  std::vector<std::string>& ports = plan.ports;
  std::string source = "--port";
  for (const auto& given : o.ports)
    for (auto& p : splitPorts(given)) ports.push_back(std::move(p));
  if (ports.empty() && !o.sim.count) {
    if (const char* env = std::getenv("PROSHIVON_PORT")) {
      ports = splitPorts(env);  // set but empty: one empty name, refused below
      source = "PROSHIVON_PORT";
    }
  }
  // 0 (never a COM number) tells a missing CommNum from a saved one.
  plan.savedPort = settings.readInt(kSettingsSection, "CommNum", 0);
  const bool choosePort = ports.empty() && !o.sim.count && plan.savedPort < 1;
  if (choosePort) {
    ports = {"auto"};
    source = "";
  }
  for (const auto& p : ports) {
    if (p.empty()) return usageError(source + ": an empty port name");
    if (isNetAddress(p) && !parseNetAddress(p))
      return usageError(source + ": " + escapeControl(p) +
                        ": a network port is rfc2217://HOST:PORT (an IPv6 address in brackets)");
  }
  if (ports.size() > 1) {
    if (std::find(ports.begin(), ports.end(), "auto") != ports.end())
      return usageError(source + ": auto picks one port and cannot go with others");
    if (o.savePort) return usageError("--save-port remembers one port, not several");
    std::vector<std::string> seen;
    for (const auto& p : ports) {
      const std::string id = deviceIdentity(p);
      if (std::find(seen.begin(), seen.end(), id) != seen.end())
        return usageError(source + ": " + escapeControl(p) + " is given twice");
      seen.push_back(id);
    }
  }
  if (o.savePort && (o.sim.count || (ports.size() == 1 && parsePortName(ports[0]) < 1)))
    std::fprintf(stderr, "%s: %s\n", kProgram,
                 messages::savePortNotANumber(o.sim.count ? "--simulate" : escapeControl(ports[0])).c_str());
  plan.count = o.sim.count ? static_cast<std::size_t>(o.sim.count) : std::max<std::size_t>(1, ports.size());
  plan.gang = plan.count > 1;

  if (ports.size() == 1 && ports[0] == "auto") {
    const std::vector<SerialDevice> devices = discoverSerialDevices().items;
    const AutoPortChoice choice = pickSingleUsbAdapter(devices);
    if (!choice.device) {
      const char* why = choice.candidates.empty() ? "no USB serial adapter is present"
                                                  : "more than one USB serial adapter is present:";
      if (choosePort)
        std::fprintf(stderr, "%s: no port given (--port, PROSHIVON_PORT or a remembered COM number), and %s\n",
                     kProgram, choice.candidates.empty() ? "no USB serial adapter is present; serial devices:" : why);
      else
        std::fprintf(stderr, "%s: --port auto: %s\n", kProgram, why);
      // Without a USB adapter, every serial line found, for the operator to name one.
      const auto& listed = choice.candidates.empty() && choosePort ? devices : choice.candidates;
      for (const auto& line : serialDeviceLines(listed)) std::fprintf(stderr, "%s\n", line.c_str());
      if (choosePort && listed.empty()) std::fprintf(stderr, "%s\n", messages::noneListed());
      std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
      return kExitUsage;
    }
    ports[0] = choice.device->path;
    if (choosePort)
      std::fprintf(stderr, "%s: %s\n", kProgram, messages::autoPortTaken(escapeControl(ports[0])).c_str());
  }

  if (o.sim.count) {
    std::string error;
    if (!simOptionsOf(o.sim, plan.simOptions, error)) return usageError(error);
  }
  if (const char* scale = std::getenv("PROSHIVON_TIME_SCALE")) plan.timing.scale = std::max(0.001, std::atof(scale));
  return kExitOk;
}

// The stations of a plan, each with its port named and its simulated device
// started; `run` false when the file was refused (nothing is started).
int makeStations(const Plan& plan, const Options& o, bool run, const std::shared_ptr<const MemoryMap>& image,
                 OperatorConsole& general, std::vector<std::unique_ptr<Station>>& stations) {
  for (std::size_t i = 0; i < plan.count; ++i) {
    auto s = std::make_unique<Station>();
    s->state.hexFilePath = o.hexFile;
    s->state.image = image;
    s->state.selectedPort = std::max(1, plan.savedPort);
    if (o.sim.count && run) {
      sim::SimOptions options = plan.simOptions;
      if (!options.dumpPath.empty()) options.dumpPath = plan.perPort(options.dumpPath, i);
      s->device = std::make_unique<sim::SimDevice>(options);
      std::string error;
      if (!s->device->start(error)) {
        general.error("simulator: " + error);
        return kExitDeviceFailed;
      }
      s->address = PortAddress::path(s->device->slavePath());
    } else if (!plan.ports.empty()) {
      if (const int n = parsePortName(plan.ports[i]); n > 0) {
        s->state.selectedPort = n;
      } else {
        s->address = PortAddress::path(plan.ports[i]);
      }
    }
    if (s->address.device.empty()) s->address = PortAddress::numbered(s->state.selectedPort);
    if (o.sim.count && !run)
      s->name = format("sim%zu", i + 1);  // never started: the file was refused
    else
      s->name = s->address.number > 0 ? format("COM%d", s->address.number) : escapeControl(s->address.device);
    stations.push_back(std::move(s));
  }
  return kExitOk;
}

// Starts every station's run, passes a stop on to all of them, and waits for
// each. False when the stop requests could not be watched.
bool runStations(const Plan& plan, const Options& o, SettingsStore& settings, StopRequests& stops,
                 OperatorConsole& general, std::vector<std::unique_ptr<Station>>& stations) {
  if (!stops.ok()) {
    general.error(stops.error());
    return false;
  }
  for (auto& s : stations) {
    s->controller = std::make_unique<LoadController>(s->state, s->port, *s->display, plan.timing,
                                                     o.savePort ? &settings : nullptr);
    s->controller->setObserver(s->stats.get());
    if (plan.rate) s->controller->setWorkingRate(plan.rate);
    if (s->address.number == 0) s->controller->setPortPath(s->address.device);
  }
  // Every run starts before the first stop is passed on: a start clears the
  // stop of the run before it, and a signal that came early waits for the
  // watcher.
  for (auto& s : stations)
    s->controller->start(plan.loadMode ? LoadController::Mode::Load : LoadController::Mode::IdentifyOnly);
  // A stop stops every port.
  stops.watch([&stations] {
    for (auto& s : stations) s->controller->requestStop();
  });
  // Waited for in order; each port's time is its own run's.
  for (auto& s : stations) {
    s->controller->waitFinished(std::chrono::hours(24 * 365));
    s->result = s->controller->lastResult();
    s->seconds = std::chrono::duration<double>(s->result.elapsed).count();
  }
  return true;
}

// Each station's report: what the operator still needs to hear, the JSON
// object and the --log line; returns the reports in the order of the ports.
std::vector<json> reportStations(const Plan& plan, const Options& o, const std::shared_ptr<const MemoryMap>& image,
                                 std::vector<std::unique_ptr<Station>>& stations) {
  std::vector<json> reports;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    Station& s = *stations[i];
    OperatorConsole& display = *s.display;
    const LoadResult& result = s.result;
    // Silent from the first sector at the faster rate: the line may not carry it.
    if (result.outcome == Outcome::NoAnswer && result.step == LoadStep::WriteSectors &&
        result.lineRate > kDefaultRate && s.stats->sectorsWritten + s.stats->sectorsBlank == 0)
      display.error(messages::lowerRateHint(result.lineRate));
    if (result.ok() && !plan.loadMode) printCard(s.state, display);
    // What was asked for besides the load: said, and the status stays the
    // device's (see the help).
    if (s.traceFile && (std::fflush(s.traceFile.get()) != 0 || std::ferror(s.traceFile.get())))
      display.error(escapeControl(plan.perPort(o.trace, i)) + messages::traceIncomplete());

    // The image as this device's sectors cut it; not parsed again.
    std::optional<MemoryMap> map;
    if (image) map = alignToSectors(*image, isUsableSectorSize(s.state.sectorSize) ? s.state.sectorSize : 256);
    s.status = exitStatusOf(result, StopRequests::firstSignal());
    std::string knownFailure;
    if (result.ok() && s.device && plan.loadMode) {
      knownFailure = verifyDevice(*map, *s.device, display);
      if (!knownFailure.empty()) s.status = kExitDeviceFailed;
    }

    reports.push_back(runReport({plan.loadMode ? o.hexFile : "", result, s.status, s.state, *s.stats,
                                 map ? &*map : nullptr, s.name, s.address.device, s.seconds,
                                 display.messages(), plan.loadMode ? plan.rate : 0u, knownFailure}));
    if (!o.log.empty()) {
      const std::string line = logLine(reports.back(), s.name).dump(-1, ' ', false, json::error_handler_t::replace);
      if (const int err = platform::appendLine(o.log, line)) display.error(sideFileFailure(o.log, err, false));
    }
  }
  return reports;
}

int runDevice(const Options& o, bool loadMode, StopRequests& stops) {
  const std::unique_ptr<SettingsStore> settingsStore = openUserSettings(kProgram);
  SettingsStore& settings = *settingsStore;
  Plan plan;
  if (const int status = makePlan(o, loadMode, settings, plan); status != kExitOk) return status;

#ifdef SIGPIPE
  // Robust output: a closed pipe on either stream never stops a load.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  // With --json the human texts go to stderr and stdout carries the report.
  std::FILE* human = o.json ? stderr : stdout;
  const bool terminal = platform::isTerminal(human);
  // The program's own lines, and the one port's display when there is one.
  ConsoleDisplay general(kProgram, human, stderr, terminal, plan.gang ? ProgressMode::None : plan.progress, o.quiet);

  // A bad file never touches a device. It is read, checked and parsed once;
  // every port sends that same image.
  std::shared_ptr<const MemoryMap> image;
  HexError hexError;
  if (loadMode) image = readAndCheck(general, o.hexFile, hexError);
  const bool run = !loadMode || image;

  // Declared before the stations, whose reporters and controllers use them.
  std::unique_ptr<GangBoard> board;
  std::vector<std::unique_ptr<ConsoleDisplay>> portLines;
  std::vector<std::unique_ptr<Station>> stations;
  if (const int status = makeStations(plan, o, run, image, general, stations); status != kExitOk) return status;

  // The displays: the one port's is the general one; several ports share a
  // board on a terminal, else each prints lines that start with its name.
  const ProgressMode progress = plan.progress;
  if (!plan.gang) {
    stations[0]->display = &general;
  } else if (run && !o.quiet &&
             (progress == ProgressMode::Bar || (progress == ProgressMode::Auto && drawsInPlace(terminal))) &&
             GangBoard::fits(::fileno(human), plan.count) && platform::takesCursorMoves(human)) {
    std::vector<std::string> names;
    for (const auto& s : stations) names.push_back(s->name);
    board = std::make_unique<GangBoard>(kProgram, human, stderr, names);
    for (std::size_t i = 0; i < plan.count; ++i) stations[i]->display = &board->row(i);
  } else {
    for (auto& s : stations) {
      auto d = std::make_unique<ConsoleDisplay>(
          kProgram, human, stderr, false, progress == ProgressMode::None ? ProgressMode::None : ProgressMode::Lines,
          o.quiet);
      d->setPrefix(s->name + ": ");
      s->display = d.get();
      portLines.push_back(std::move(d));
    }
  }
  // A resized terminal gets the bar or the board redrawn to its new width.
  const ResizeWatch resizeWatch([&] { board ? board->onResize() : general.onResize(); });

  for (std::size_t i = 0; i < plan.count; ++i) {
    Station& s = *stations[i];
    s.reporter = std::make_unique<PortReporter>(*s.display);
    if (!o.trace.empty()) {
      const std::string path = plan.perPort(o.trace, i);
      s.traceFile.reset(platform::openForWriting(path));
      if (!s.traceFile) {
        general.error(sideFileFailure(path, errno, true));
        for (auto& t : stations) t->port.setListener(nullptr);
        return kExitUsage;
      }
      s.trace = std::make_unique<LoadTrace>(s.traceFile.get(), s.reporter.get());
      s.trace->note(std::string(kProgram) + " " + (loadMode ? "load " + o.hexFile : std::string("identify")));
      s.trace->note("port " + s.name + " (" + s.address.device + ")");
    }
    s.stats = std::make_unique<LoadStats>(s.trace.get());
    s.port.setListener(s.trace ? static_cast<PortListener*>(s.trace.get()) : s.reporter.get());
  }

  if (!run) {
    for (auto& s : stations) {
      s->result = LoadResult(Outcome::HexRefused, LoadStep::Identify);
      s->result.hex = hexError;
    }
  } else if (!runStations(plan, o, settings, stops, general, stations)) {
    for (auto& s : stations) s->port.setListener(nullptr);
    return kExitDeviceFailed;
  }
  // Nothing is left to stop in order: a stop while the reports and side files
  // are written ends the program at once.
  stops.endAtOnce();
  if (board) board->close();

  const std::vector<json> reports = reportStations(plan, o, image, stations);
  if (o.savePort && run)
    if (const std::string failure = settings.writeFailure(); !failure.empty())
      general.error(messages::portNotSaved() + failure);

  // Quiet, each port has printed its verdict and that is all.
  if (plan.gang && !o.quiet) printSummary(human, stations, reports);
  if (o.json) {
    const json out = plan.gang ? json(reports) : reports[0];
    std::fflush(stderr);
    std::printf("%s\n", out.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }

  for (auto& s : stations) {
    s->port.close();
    s->port.setListener(nullptr);
    if (s->device) s->device->stop();
  }
  // Every device must have succeeded; otherwise the first failure in the
  // order given speaks for the run.
  for (const auto& s : stations)
    if (s->status != kExitOk) return s->status;
  return kExitOk;
}

// --rate: the default and every faster rate the protocol has a code for.
std::vector<std::string> fasterRates() {
  std::vector<std::string> rates;
  for (std::uint8_t code = rateCode(kDefaultRate); code < 9; ++code) rates.push_back(std::to_string(kRateOfCode[code]));
  return rates;
}

void addDeviceOptions(CLI::App* sub, Options& o, bool loadMode) {
  // One value each: a stray word after it is an error, never another port.
  // Split by the program, not the parser: an empty entry is an error, never skipped.
  sub->add_option("-p,--port", o.ports,
                  loadMode ? "the port: a device path, COMn, auto, or rfc2217://HOST:PORT; "
                             "several (-p repeated or a,b,c) load at once"
                           : "the port: a device path, COMn, auto, or rfc2217://HOST:PORT; "
                             "several (-p repeated or a,b,c) are asked at once")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("PORT");
  sub->add_flag("--save-port", o.savePort, "remember a COM number given with --port (CommNum)");
#ifndef _WIN32  // the simulated device lives on a pseudo-terminal
  sub->add_option("--simulate", o.sim.count,
                  "use N simulated devices (default 1) on pseudo-terminals, paced like a real line")
      ->expected(0, 1)
      ->default_str("1")
      ->check(CLI::Range(1, 64).description(""))
      ->type_name("[N]");
  sub->add_flag("--sim-fast", o.sim.fast, "the simulated device does not pace the line");
  sub->add_option("--sim-version", o.sim.version, "its bootloader version (default 1.2.0.7)")
      ->type_name("A.B.C.D");
  sub->add_option("--sim-sector-log2", o.sim.sectorLog2, "its sector size 2^N bytes (default 8)")->type_name("N");
  sub->add_option("--sim-features", o.sim.features, "its feature bits (default 0x04)")->type_name("0xNN");
  sub->add_option("--sim-fcs-order", o.sim.fcsOrder, "byte order of its reply FCS: low or high")
      ->type_name("ORDER");
  sub->add_option("--sim-max-rate", o.sim.maxRate, "it refuses line rates above R bit/s (default 115200)")
      ->type_name("R");
  sub->add_option("--sim-dump", o.sim.dump, "write its memory after each end of load (FILE.N for several)")
      ->type_name("FILE");
  sub->add_option("--sim-fault", o.sim.faults, "a fault: KIND:CMD:N[-M][:STATUS], late:CMD:N[-M]:MS or vanish:N (repeatable)")
      ->type_name("SPEC");
#endif
  sub->add_flag("--json", o.json, "human texts to stderr, one JSON object (an array for several ports) on stdout at the end");
  sub->add_option("--trace", o.trace, "write every frame, time-out and retry to FILE (FILE.N for several ports)")
      ->type_name("FILE");
  sub->add_option("--log", o.log, "append one JSON line per run to FILE")->type_name("FILE");
  sub->add_option("--progress", o.progress, "auto, bar, lines or none")
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
      ->type_name("MODE");
  sub->add_flag("-q,--quiet", o.quiet, "print only the verdict");
}

// Options may stand before the command too ("proshivon-cli -p COM3 load
// fw.hex"): the commands' own move behind the command word, where the parser
// looks for them; the program's (--help, --version) stay where they are.
// Returns the usage error, or "" with `args` rearranged. Without a command
// word the parser has its say.
std::string commandFirst(const CLI::App& app, std::vector<std::string>& args) {
  const std::vector<const CLI::App*> commands = app.get_subcommands([](const CLI::App*) { return true; });
  auto optionOf = [&](const std::string& name) -> const CLI::Option* {
    if (const CLI::Option* opt = app.get_option_no_throw(name)) return opt;
    for (const CLI::App* c : commands)
      if (const CLI::Option* opt = c->get_option_no_throw(name)) return opt;
    return nullptr;
  };
  auto takesValue = [&](const std::string& name) {
    const CLI::Option* opt = optionOf(name);
    return opt && opt->get_expected_max() > 0;
  };
  std::vector<std::string> own, moved, movedNames;
  std::size_t i = 0;
  while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--") {
    const std::string& a = args[i];
    std::vector<std::string> names;
    std::size_t words = 1;
    if (a[1] == '-') {
      names.push_back(a.substr(0, a.find('=')));
      if (a.find('=') == std::string::npos && takesValue(names[0])) words = 2;
    } else {
      // Short options run together (-qp COM3): the first that takes a value
      // takes the rest of the word, or else the next one.
      for (std::size_t k = 1; k < a.size(); ++k) {
        names.push_back(std::string("-") + a[k]);
        if (takesValue(names.back())) {
          if (k + 1 == a.size()) words = 2;
          break;
        }
      }
    }
    words = std::min(words, args.size() - i);
    const bool program = app.get_option_no_throw(names[0]) != nullptr;
    auto& to = program ? own : moved;
    to.insert(to.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
              args.begin() + static_cast<std::ptrdiff_t>(i + words));
    if (!program) movedNames.insert(movedNames.end(), names.begin(), names.end());
    i += words;
  }
  if (i == args.size() || args[i] == "--") return {};
  const std::string word = args[i];
  const auto command =
      std::find_if(commands.begin(), commands.end(), [&](const CLI::App* c) { return c->get_name() == word; });
  if (command == commands.end()) {
    if (!own.empty()) return {};  // --help or --version first: they win
    std::vector<std::string> names;
    for (const CLI::App* c : commands) names.push_back(c->get_name());
    const std::string near = closestCommand(word, names);
    return "unknown command '" + escapeControl(word) + "'; " +
           (near.empty() ? "the commands are load, identify, check and ports" : "did you mean '" + near + "'?");
  }
  for (const auto& name : movedNames)
    if (optionOf(name) && !(*command)->get_option_no_throw(name)) return word + " takes no option " + name;
  std::vector<std::string> out = std::move(own);
  out.push_back(word);
  out.insert(out.end(), moved.begin(), moved.end());
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
  args = std::move(out);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  followLocaleForSystemTexts();
  platform::prepareConsole();
  // First thing: a stop while a large file is read still ends in a report.
  StopRequests stops;
  Options o;
  CLI::App app{std::string(messages::kProductName) + ": loads firmware from an Intel-HEX file into a " +
                   messages::kFamilyName + " device over RS-232.",
               kProgram};
  // Before the commands are added: each takes a copy of the formatter.
  app.formatter(std::make_shared<ManPageFormatter>());
  app.set_version_flag("-V,--version", std::string(kProgram) + " (" + messages::kProductName + ") " + kProgramVersion);
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  app.require_subcommand(1);
  app.footer(std::string("A command's options may also stand before it: ") + kProgram +
             " -p COM3 load fw.hex.\n\n" + kExitHelp);

  CLI::App* load = app.add_subcommand("load", "load a HEX file into the device");
  load->add_option("HEXFILE", o.hexFile, "the Intel-HEX file")->required();
  addDeviceOptions(load, o, true);
  load->add_option("--rate", o.rate, "ask the device for a faster line rate; 9600 bit/s if it refuses")
      ->check(CLI::IsMember(fasterRates()))
      ->type_name("BAUD");
  load->footer(kExitHelp);
  CLI::App* identify = app.add_subcommand("identify", "ask the device for its identification card");
  addDeviceOptions(identify, o, false);
  identify->footer(kExitHelp);
  CLI::App* check = app.add_subcommand("check", "check a HEX file and show what a load would send");
  check->add_option("HEXFILE", o.hexFile, "the Intel-HEX file")->required();
  check->add_option("--sector-size", o.sectorSize, "sector size in bytes (default 256)")->type_name("BYTES");
  check->add_flag("--json", o.json, "one JSON object on stdout");
  CLI::App* ports = app.add_subcommand("ports", "list the COM numbers and the serial devices present");
  ports->add_flag("--json", o.json, "one JSON object on stdout: the port map and the serial devices");

  // "--simulate" with no number after it means one device, wherever it
  // stands: the parser alone would take the HEX file that follows as its N.
  std::vector<std::string> args = platform::utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());  // the program
  for (auto a = args.begin(); a != args.end() && *a != "--"; ++a) {
    // "--port=" with nothing after it: the parser would take the next word.
    if (a->size() > 3 && a->compare(0, 2, "--") == 0 && a->find('=') == a->size() - 1)
      return usageError(a->substr(0, a->size() - 1) + ": an empty value");
    const bool number = a + 1 != args.end() && !a[1].empty() &&
                        a[1].find_first_not_of("0123456789") == std::string::npos;
    if (*a == "--simulate" && !number) *a = "--simulate=1";
  }
  if (const std::string error = commandFirst(app, args); !error.empty()) return usageError(error);
  std::reverse(args.begin(), args.end());  // the parser takes them from the back
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usageError(e.what());
  }
  if (!load->parsed() && !identify->parsed()) stops.endAtOnce();
  if (ports->parsed()) {
    listPorts(o.json);
    return kExitOk;
  }
  if (check->parsed()) return runCheck(o);
  return runDevice(o, load->parsed(), stops);
}
