// Figures of the loader: wire efficiency against the ideal line time, the
// per-transaction overhead, HEX reading speed, the cost of a load in CPU and
// memory, how a load scales with the image, the gain of a faster line rate and
// of loading several devices at once. Prints each figure as it is measured,
// then all of them as one Markdown block, the README's tables, stating the
// run (command, date, machine). Asserts nothing.
//   proshivon-bench [--quick]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hex_builder.h"
#include "support/port_server.h"
#include "support/recording_display.h"
#include "bench/sim_rig.h"
#include "image/hex_reader.h"
#include "link/serial_port.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"
#include "loader/settings_store.h"
#include "loader/transaction.h"
#include "sim/sim_device.h"

using namespace proshivon;
using Clock = std::chrono::steady_clock;

namespace {

// The run's temporary directory, set once in main by mkdtemp; every HEX file and the ser2net
// configuration are written here, and all of it is removed before the Markdown block is printed.
std::string tempDir;

constexpr const char* kUsage =
    "Usage: proshivon-bench [--quick]\n"
    "Measures whole loads into the paced simulated device (wire efficiency against\n"
    "the ideal line time), the per-transaction overhead, HEX reading against\n"
    "srec_cat, the CPU and memory of a load by proshivon-cli, scaling with the\n"
    "image, a faster line rate, several devices at once and a line through ser2net\n"
    "on loopback (RFC 2217). Prints each figure as\n"
    "it comes, then all of them as one Markdown block in the README's format.\n"
    "\n"
    "  --quick   the small images only: about 1.5 minutes instead of about 7\n"
    "  --help    this text\n"
    "\n"
    "Exit status: 0 the run ended (a failed load is marked in the tables), 2 bad usage.\n";

// Everything the Markdown block gives, filled section by section.
struct WireRow {
  // One row of table 1: sectorSize in bytes, wall and ideal in seconds, and ok false when the load
  // failed or the device's memory differs from the image.
  std::uint32_t kib, sectorSize;
  double wall, ideal;
  bool ok;
};
struct ScaleRow {
  std::uint32_t kib;
  double wall;
  long maxRssKib;
  bool ok;
};
struct GangRow {
  int devices;
  double wall, cpu;
  long maxRssKib;
  bool ok;
};
// Filled by each section in turn and read only by printMarkdown; a section that returns early
// leaves its defaults, which printMarkdown treats as not measured (transactions 0, srecMs or
// netWall -1).
struct Results {
  std::vector<WireRow> wire;
  std::size_t transactions = 0;
  double medianUs = 0, p99Us = 0;
  std::uintmax_t hexTextBytes = 0;
  double hexMs = 0, srecMs = -1;  // -1: srec_cat not installed
  double costWall = 0, costCpu = 0;
  long costRssKib = 0;
  bool costOk = false;
  std::vector<ScaleRow> scaling;
  std::uint32_t rateKib = 0;
  double slowWall = 0, fastWall = 0;
  bool slowOk = false, fastOk = false;
  std::uint32_t gangKib = 0;
  std::vector<GangRow> gang;
  std::uint32_t netKib = 0;
  double ptyWall = 0, netWall = -1;  // -1: ser2net not installed
  bool ptyOk = false, netOk = false;
};
Results results;

// Overwrites any earlier file of the same name, so repeated sections reuse one name, such as
// wire.hex for every row of table 1.
std::string writeHex(const std::string& name, const std::vector<std::uint8_t>& image) {
  const std::string path = tempDir + "/" + name;
  std::ofstream(path, std::ios::binary) << test::hexText(image);
  return path;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Quick runs keep only the 4 KiB image, giving two rows instead of four; log2 8 and 10 mean 256-
// and 1024-byte sectors.
void wireEfficiency(bool quick) {
  std::printf("\n1. Wire efficiency: whole loads into the paced simulator (1200 bit/s, then 9600 bit/s)\n");
  std::printf("   %-8s %-8s %10s %12s %8s\n", "image", "sector", "wall, s", "ideal, s", "ratio");
  for (std::uint32_t kib : {4u, 32u}) {
    if (quick && kib > 4) continue;
    for (std::uint8_t log2 : {8, 10}) {
      sim::SimOptions o;
      o.pace = true;
      o.sectorSizeLog2 = log2;
      SimRig rig(o);
      LoadState state;
      state.hexFilePath = writeHex("wire.hex", test::demoImage(kib * 1024));
      LoadController controller(state, rig.port, rig.display);
      rig.attach(controller);
      const auto t0 = Clock::now();
      controller.start();
      controller.waitFinished(std::chrono::minutes(10));
      const double wall = seconds(Clock::now() - t0);
      const auto stats = rig.device.stats();
      // The simulator's own count of line and processing time is the floor a load could reach; a
      // ratio of 1.05 means 5 % above it.
      const double ideal = stats.lineSeconds + stats.processingSeconds;
      // A row counts as good only if the controller reports success and the device's memory equals
      // the image.
      const bool ok = controller.lastResult().ok() && rig.device.memory() == test::demoImage(kib * 1024);
      std::printf("   %4u KiB %4u B   %10.3f %12.3f %8.4f%s\n", kib, 1u << log2, wall, ideal, wall / ideal,
                  ok ? "" : "  (load FAILED)");
      results.wire.push_back({kib, 1u << log2, wall, ideal, ok});
    }
  }
}

// Opens the port straight on the simulator's end at 1200 bit/s with default, unpaced options, and
// times identification transactions without a controller.
void transactionOverhead(int count) {
  SimRig rig({});
  rig.port.open(rig.device.slavePath(), 1200);
  LoadState state;
  state.loadStep = LoadStep::Identify;
  LoaderContext ctx{state, rig.port, rig.display, {}};
  std::uint8_t request[kMaxRequestLength];
  const std::uint32_t length = buildIdentifyRequest(request);
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    // Stops at the first transaction that does not succeed; only the successful ones before it are
    // timed.
    if (runTransaction(ctx, request, length) != Outcome::Success) break;
    us.push_back(seconds(Clock::now() - t0) * 1e6);
  }
  std::sort(us.begin(), us.end());
  std::printf("\n2. Per-transaction overhead, unpaced pseudo-terminal (identification, 7 + 41 bytes)\n");
  if (us.empty()) {
    std::printf("   no transaction succeeded\n");
    return;
  }
  results.transactions = us.size();
  // With 3000 samples the median is element 1500 and the 99th percentile element 2970; with 500,
  // elements 250 and 495.
  results.medianUs = us[us.size() / 2];
  results.p99Us = us[us.size() * 99 / 100];
  std::printf("   %zu transactions: median %.0f us, 99th percentile %.0f us\n", us.size(), results.medianUs,
              results.p99Us);
}

struct ProcessCost {
  double wall = 0, cpu = 0;
  long maxRssKib = 0;
  int exitCode = -1;
};

// Wall time includes fork and exec. wait4 on this pid gives the child's own resource use, so CPU
// and peak memory belong to that one process; ru_maxrss is in KiB on Linux.
ProcessCost runProcess(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child's standard output and error go to /dev/null so the child's output does not mix
    // with the printed figures; 127 is returned if exec fails.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ProcessCost c;
  c.wall = seconds(Clock::now() - t0);
  // Seconds and microseconds are summed separately; a microsecond sum above one million is still
  // right after the division.
  c.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  c.maxRssKib = usage.ru_maxrss;
  // A child ended by a signal gets -1, which the tables mark as failed.
  c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

void hexReading() {
  // 0x40000 bytes (256 KiB) of pseudo-random data from a linear congruential generator seeded with
  // 5, taking bits 16 to 23 of each state; any 0xFF byte is set to 0.
  std::vector<std::uint8_t> full(0x40000);
  std::uint32_t x = 5;
  for (auto& b : full) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
    if (b == 0xFF) b = 0;
  }
  const std::string path = writeHex("full.hex", full);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    // The reader is built outside the timed span; only readFile is measured.
    HexReader reader(path, 256);
    const auto t0 = Clock::now();
    reader.readFile();
    times.push_back(seconds(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  results.hexTextBytes = std::filesystem::file_size(path);
  // The middle of five sorted times, index 2, is the median.
  results.hexMs = times[2] * 1e3;
  std::printf("\n3. HEX reading: a file filling the whole 0x40000-byte map (%ju bytes of text)\n",
              results.hexTextBytes);
  std::printf("   HexReader::readFile: %.1f ms (median of 5)\n", results.hexMs);
  // command -v exits non-zero when srec_cat is not on the PATH; srecMs then stays -1.
  if (::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    std::printf("   srec_cat: not installed (Debian package srecord)\n");
    return;
  }
  std::vector<double> srec;
  for (int i = 0; i < 5; ++i)
    srec.push_back(runProcess({"srec_cat", path, "-intel", "-o", tempDir + "/out.hex", "-intel"}).wall);
  std::sort(srec.begin(), srec.end());
  results.srecMs = srec[2] * 1e3;
  std::printf("   srec_cat (whole process, Intel HEX to Intel HEX): %.1f ms; ratio srec_cat / reader %.1f\n",
              srec[2] * 1e3, srec[2] / times[2]);
}

// The load runs in a child process so its CPU and peak memory are measured apart from this
// process.
void loadCost(const std::string& cli, bool quick) {
  std::printf("\n4. Cost of a load: proshivon-cli load, paced simulated device (in-process)\n");
  const std::string hex = writeHex("cost.hex", test::demoImage(4096));
  const ProcessCost c = runProcess({cli, "load", hex, "--simulate"});
  std::printf("   4 KiB: wall %.2f s, CPU %.3f s, CPU/wall %.2f %%, peak memory %ld KiB, exit %d\n", c.wall,
              c.cpu, 100 * c.cpu / c.wall, c.maxRssKib, c.exitCode);
  results.costWall = c.wall;
  results.costCpu = c.cpu;
  results.costRssKib = c.maxRssKib;
  results.costOk = c.exitCode == 0;

  std::printf("\n5. Scaling: proshivon-cli load --simulate, paced, 256-byte sectors\n");
  std::printf("   %-8s %10s %12s %14s\n", "image", "wall, s", "s per KiB", "peak mem, KiB");
  // Quick runs skip the 64 KiB image; s per KiB is wall divided by the size, e.g. 40 s for 16 KiB
  // gives 2.5.
  for (std::uint32_t kib : {4u, 16u, 64u}) {
    if (quick && kib > 16) continue;
    const std::string h = writeHex("scale.hex", test::demoImage(kib * 1024));
    const ProcessCost s = runProcess({cli, "load", h, "--simulate"});
    std::printf("   %4u KiB %10.3f %12.4f %14ld%s\n", kib, s.wall, s.wall / kib, s.maxRssKib,
                s.exitCode == 0 ? "" : "  (load FAILED)");
    results.scaling.push_back({kib, s.wall, s.maxRssKib, s.exitCode == 0});
  }
}

// Loads the same file twice, first at the default rate and then with --rate 115200; the ratio
// divides the first wall time by the second.
void lineRate(const std::string& cli, bool quick) {
  const std::uint32_t kib = quick ? 16 : 64;
  std::printf("\n6. Line rate: proshivon-cli load --simulate, paced, %u KiB, 256-byte sectors\n", kib);
  const std::string hex = writeHex("rate.hex", test::demoImage(kib * 1024));
  const ProcessCost slow = runProcess({cli, "load", hex, "--simulate"});
  const ProcessCost fast = runProcess({cli, "load", hex, "--simulate", "--rate", "115200"});
  std::printf("   9600 bit/s:   wall %7.2f s, exit %d\n", slow.wall, slow.exitCode);
  std::printf("   115200 bit/s: wall %7.2f s, exit %d\n", fast.wall, fast.exitCode);
  std::printf("   ratio 9600 / 115200: %.1fx (identification and parameters stay at 1200 bit/s)\n",
              slow.wall / fast.wall);
  results.rateKib = kib;
  results.slowWall = slow.wall;
  results.fastWall = fast.wall;
  results.slowOk = slow.exitCode == 0;
  results.fastOk = fast.exitCode == 0;
}

// The single-device time comes from n 1, first in the list, so it is set before any ratio uses it.
void gang(const std::string& cli, bool quick) {
  const std::uint32_t kib = quick ? 4 : 16;
  std::printf("\n7. Gang loading: proshivon-cli load --simulate N, paced, %u KiB at 9600 bit/s\n", kib);
  std::printf("   (one process: the loaders and the N simulated devices together)\n");
  std::printf("   %-8s %10s %10s %14s %12s\n", "devices", "wall, s", "CPU, s", "peak mem, KiB", "wall / 1");
  const std::string hex = writeHex("gang.hex", test::demoImage(kib * 1024));
  double single = 0;
  for (int n : {1, 4, 8}) {
    const ProcessCost c = runProcess({cli, "load", hex, "--simulate", std::to_string(n)});
    if (n == 1) single = c.wall;
    std::printf("   %-8d %10.2f %10.3f %14ld %12.3f%s\n", n, c.wall, c.cpu, c.maxRssKib, c.wall / single,
                c.exitCode == 0 ? "" : "  (load FAILED)");
    results.gang.push_back({n, c.wall, c.cpu, c.maxRssKib, c.exitCode == 0});
  }
  results.gangKib = kib;
}

// The suffix for a failed load, empty for a good one.
const char* failed(bool ok) {
  return ok ? "" : " (load FAILED)";
}

// One paced load in-process through `line` (empty: the device's own end of
// the pseudo-terminal); its wall time and whether it succeeded.
std::pair<double, bool> timedLoad(SimRig& rig, const std::string& hex, const std::vector<std::uint8_t>& image,
                                  const std::string& line) {
  LoadState state;
  state.hexFilePath = hex;
  LoadController controller(state, rig.port, rig.display);
  rig.attach(controller);
  // An empty line leaves the controller on the rig's default port path.
  if (!line.empty()) controller.setPortPath(line);
  const auto t0 = Clock::now();
  controller.start();
  controller.waitFinished(std::chrono::minutes(10));
  const double wall = seconds(Clock::now() - t0);
  // Closed after each load, so the port is not left open when the rig goes away.
  rig.port.close();
  return {wall, controller.lastResult().ok() && rig.device.memory() == image};
}

void networkLine(bool quick) {
  const std::uint32_t kib = quick ? 4 : 16;
  results.netKib = kib;
  std::printf("\n8. Network line: the same paced %u KiB load on the pseudo-terminal and through ser2net\n"
              "   (RFC 2217 on loopback) in front of it\n", kib);
  const std::vector<std::uint8_t> image = test::demoImage(kib * 1024);
  const std::string hex = writeHex("net.hex", image);
  {
    sim::SimOptions o;
    o.pace = true;
    SimRig rig(o);
    std::tie(results.ptyWall, results.ptyOk) = timedLoad(rig, hex, image, "");
  }
  std::printf("   pseudo-terminal: wall %7.2f s%s\n", results.ptyWall, failed(results.ptyOk));
  // Without ser2net the network row is left out of the Markdown, as netWall stays -1.
  if (!test::PortServer::installed()) {
    std::printf("   ser2net: not installed (Debian package ser2net)\n");
    return;
  }
  sim::SimOptions o;
  o.pace = true;
  SimRig rig(o);
  test::PortServer server({rig.device.slavePath()}, tempDir + "/ser2net.yaml");
  // Waits until the server listens before the load connects to its first port through the RFC 2217
  // address.
  server.waitListening();
  std::tie(results.netWall, results.netOk) = timedLoad(rig, hex, image, test::rfc2217Address(server.ports()[0]));
  server.stop();
  std::printf("   ser2net:         wall %7.2f s%s; ratio %.4f\n", results.netWall, failed(results.netOk),
              results.netWall / results.ptyWall);
}

// "Debian GNU/Linux 12 (bookworm)", from /etc/os-release.
std::string osName() {
  // Takes the first PRETTY_NAME line, drops its 12-character key and strips a leading quote with
  // the last character; PRETTY_NAME="A B" gives A B. A missing file or key gives "unknown system".
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "unknown system";
}

std::string machine() {
  std::string m = std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + osName();
  utsname u{};
  if (::uname(&u) == 0) m += std::string(", kernel ") + u.release + ", " + u.machine;
  // Either file's presence is taken as running inside a container.
  if (std::filesystem::exists("/.dockerenv") || std::filesystem::exists("/run/.containerenv"))
    m += ", in a container";
  return m;
}

// The README's section "Speed and robustness", its figures from this run only.
void printMarkdown(const std::string& command, double runSeconds) {
  char date[16];
  const std::time_t now = std::time(nullptr);
  // The date is local, ten characters plus the terminator in the 16-byte buffer.
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  const Results& r = results;
  std::printf("\n----- Markdown -----\n");
  // Whole seconds split into minutes and seconds: 437.8 s prints as 7 min 17 s.
  std::printf("One run of `%s` on %s, %s; the run took %d min %02d s.\n\n", command.c_str(), machine().c_str(),
              date, static_cast<int>(runSeconds) / 60, static_cast<int>(runSeconds) % 60);

  std::printf("| whole load into the paced simulator | wall | ideal line time | ratio |\n|---|---|---|---|\n");
  for (const WireRow& w : r.wire)
    std::printf("| %u KiB, %u-byte sectors | %.3f s | %.3f s | %.4f%s |\n", w.kib, w.sectorSize, w.wall, w.ideal,
                w.wall / w.ideal, failed(w.ok));

  std::printf("\n");
  // The transaction line is left out when no identification succeeded.
  if (r.transactions)
    std::printf("- Per transaction on an unpaced pseudo-terminal (%zu identifications): median %.0f µs, "
                "99th percentile %.0f µs from the request to the handled reply.\n",
                r.transactions, r.medianUs, r.p99Us);
  std::printf("- HEX reading, a file that fills the whole 0x40000-byte map (%.0f KB of text): %.1f ms", 
              static_cast<double>(r.hexTextBytes) / 1000, r.hexMs);
  if (r.srecMs >= 0)
    std::printf("; `srec_cat` converting the same file as a whole process: %.1f ms (%.1f×).\n", r.srecMs,
                r.srecMs / r.hexMs);
  else
    std::printf(" (`srec_cat` not installed: no comparison).\n");
  std::printf("- Cost of a paced 4 KiB load by `proshivon-cli`: %.3f s of CPU in %.2f s (%.2f %%), "
              "peak memory %ld KiB%s.\n",
              r.costCpu, r.costWall, 100 * r.costCpu / r.costWall, r.costRssKib, failed(r.costOk));
  // Three passes over the same rows print sizes and times, then seconds per KiB, then peak memory;
  // a comma precedes every entry after the first.
  std::printf("- Scaling, paced, 256-byte sectors:");
  for (std::size_t i = 0; i < r.scaling.size(); ++i)
    std::printf("%s %u KiB in %.1f s%s", i ? "," : "", r.scaling[i].kib, r.scaling[i].wall, failed(r.scaling[i].ok));
  std::printf(" (");
  for (std::size_t i = 0; i < r.scaling.size(); ++i)
    std::printf("%s%.2f", i ? ", " : "", r.scaling[i].wall / r.scaling[i].kib);
  std::printf(" s per KiB); peak memory");
  for (std::size_t i = 0; i < r.scaling.size(); ++i)
    std::printf("%s %ld", i ? "," : "", r.scaling[i].maxRssKib);
  std::printf(" KiB.\n\n");

  std::printf("| paced simulator, 256-byte sectors | wall | |\n|---|---|---|\n");
  std::printf("| %u KiB at 9600 bit/s | %.2f s | %s|\n", r.rateKib, r.slowWall, r.slowOk ? "" : "load FAILED ");
  std::printf("| %u KiB with `--rate 115200` | %.2f s | %.1f× faster%s |\n", r.rateKib, r.fastWall,
              r.slowWall / r.fastWall, failed(r.fastOk));
  // Ratios use front(), the 1-device row, since gang loads run from one device up.
  for (const GangRow& g : r.gang) {
    if (g.devices == 1)
      std::printf("| %u KiB at 9600 bit/s, 1 device | %.2f s | CPU %.3f s, peak memory %ld KiB%s |\n", r.gangKib,
                  g.wall, g.cpu, g.maxRssKib, failed(g.ok));
    else
      std::printf("| the same, %d devices at once (`--simulate %d`) | %.2f s | %.3f× the time of one; "
                  "CPU %.3f s, %ld KiB%s |\n",
                  g.devices, g.devices, g.wall, g.wall / r.gang.front().wall, g.cpu, g.maxRssKib, failed(g.ok));
  }
  // The network row appears only when ser2net was measured, and is marked failed if either of its
  // two loads failed.
  if (r.netWall >= 0)
    std::printf("| %u KiB at 9600 bit/s through ser2net on loopback (RFC 2217) | %.2f s | %.4f× the time on the "
                "pseudo-terminal directly (%.2f s)%s |\n",
                r.netKib, r.netWall, r.netWall / r.ptyWall, r.ptyWall, failed(r.netOk && r.ptyOk));
  std::printf("----- end -----\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each figure appear as soon as it is printed, even when output goes to a
  // pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Any argument other than --help or --quick ends the run with status 2; --quick given twice is
    // accepted.
    if (a != "--quick") {
      std::fprintf(stderr, "proshivon-bench: unknown option '%s'\nTry 'proshivon-bench --help'.\n", a.c_str());
      return 2;
    }
    quick = true;
  }
  const auto started = Clock::now();
  char dir[] = "/tmp/proshivon-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX with a unique name. Pointing XDG_CONFIG_HOME there sends
  // configuration read or written through that variable, in this process and in the children it
  // starts, to the temporary directory.
  tempDir = ::mkdtemp(dir);
  ::setenv("XDG_CONFIG_HOME", tempDir.c_str(), 1);
  // proshivon-cli is expected beside this executable, found by resolving /proc/self/exe.
  const std::string cli =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "proshivon-cli").string();
  std::printf("proshivon-bench: %ld cores\n", ::sysconf(_SC_NPROCESSORS_ONLN));
  wireEfficiency(quick);
  transactionOverhead(quick ? 500 : 3000);
  hexReading();
  loadCost(cli, quick);
  lineRate(cli, quick);
  gang(cli, quick);
  networkLine(quick);
  // Removed before the Markdown is printed, as that block reads only the collected results.
  std::filesystem::remove_all(tempDir);
  printMarkdown(quick ? "proshivon-bench --quick" : "proshivon-bench", seconds(Clock::now() - started));
  return 0;
}
