// Figures of the loader: wire efficiency against the ideal line time, the
// per-transaction overhead, HEX reading speed, the cost of a load in CPU and
// memory, how a load scales with the image, the gain of a faster line rate and
// of loading several devices at once. Prints a table; asserts nothing.
//   proshivon-bench [--quick]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hex_builder.h"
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

std::string tempDir;

std::string writeHex(const std::string& name, const std::vector<std::uint8_t>& image) {
  const std::string path = tempDir + "/" + name;
  std::ofstream(path, std::ios::binary) << test::hexText(image);
  return path;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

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
      const auto t0 = Clock::now();
      controller.start();
      controller.waitFinished(std::chrono::minutes(10));
      const double wall = seconds(Clock::now() - t0);
      const auto stats = rig.device.stats();
      const double ideal = stats.lineSeconds + stats.processingSeconds;
      std::printf("   %4u KiB %4u B   %10.3f %12.3f %8.4f%s\n", kib, 1u << log2, wall, ideal, wall / ideal,
                  controller.lastResult().ok() && rig.device.memory() == test::demoImage(kib * 1024)
                      ? ""
                      : "  (load FAILED)");
    }
  }
}

void transactionOverhead(int count) {
  SimRig rig({});
  rig.port.open();
  LoadState state;
  state.loadStep = LoadStep::Identify;
  LoaderContext ctx{state, rig.port, rig.display, {}};
  std::uint8_t request[kMaxRequestLength];
  const std::uint32_t length = buildIdentifyRequest(request);
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (runTransaction(ctx, request, length) != Outcome::Success) break;
    us.push_back(seconds(Clock::now() - t0) * 1e6);
  }
  std::sort(us.begin(), us.end());
  std::printf("\n2. Per-transaction overhead, unpaced pseudo-terminal (identification, 7 + 41 bytes)\n");
  if (us.empty()) {
    std::printf("   no transaction succeeded\n");
    return;
  }
  std::printf("   %zu transactions: median %.0f us, 99th percentile %.0f us\n", us.size(), us[us.size() / 2],
              us[us.size() * 99 / 100]);
}

struct ProcessCost {
  double wall = 0, cpu = 0;
  long maxRssKib = 0;
  int exitCode = -1;
};

ProcessCost runProcess(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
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
  c.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  c.maxRssKib = usage.ru_maxrss;
  c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

void hexReading() {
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
    HexReader reader(path, 256);
    const auto t0 = Clock::now();
    reader.readFile();
    times.push_back(seconds(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  std::printf("\n3. HEX reading: a file filling the whole 0x40000-byte map (%ju bytes of text)\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
  std::printf("   HexReader::readFile: %.1f ms (median of 5)\n", times[2] * 1e3);
  if (::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    std::printf("   srec_cat: not installed (Debian package srecord)\n");
    return;
  }
  std::vector<double> srec;
  for (int i = 0; i < 5; ++i)
    srec.push_back(runProcess({"srec_cat", path, "-intel", "-o", tempDir + "/out.hex", "-intel"}).wall);
  std::sort(srec.begin(), srec.end());
  std::printf("   srec_cat (whole process, Intel HEX to Intel HEX): %.1f ms; ratio srec_cat / reader %.1f\n",
              srec[2] * 1e3, srec[2] / times[2]);
}

void loadCost(const std::string& cli, bool quick) {
  std::printf("\n4. Cost of a load: proshivon-cli load, paced simulated device (in-process)\n");
  const std::string hex = writeHex("cost.hex", test::demoImage(4096));
  const ProcessCost c = runProcess({cli, "load", hex, "--simulate"});
  std::printf("   4 KiB: wall %.2f s, CPU %.3f s, CPU/wall %.2f %%, peak memory %ld KiB, exit %d\n", c.wall,
              c.cpu, 100 * c.cpu / c.wall, c.maxRssKib, c.exitCode);

  std::printf("\n5. Scaling: proshivon-cli load --simulate, paced, 256-byte sectors\n");
  std::printf("   %-8s %10s %12s %14s\n", "image", "wall, s", "s per KiB", "peak mem, KiB");
  for (std::uint32_t kib : {4u, 16u, 64u}) {
    if (quick && kib > 16) continue;
    const std::string h = writeHex("scale.hex", test::demoImage(kib * 1024));
    const ProcessCost s = runProcess({cli, "load", h, "--simulate"});
    std::printf("   %4u KiB %10.3f %12.4f %14ld%s\n", kib, s.wall, s.wall / kib, s.maxRssKib,
                s.exitCode == 0 ? "" : "  (load FAILED)");
  }
}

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
}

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
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  char dir[] = "/tmp/proshivon-bench-XXXXXX";
  tempDir = ::mkdtemp(dir);
  ::setenv("XDG_CONFIG_HOME", tempDir.c_str(), 1);
  const std::string cli =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "proshivon-cli").string();
  std::printf("proshivon-bench: %ld cores\n", ::sysconf(_SC_NPROCESSORS_ONLN));
  wireEfficiency(quick);
  transactionOverhead(quick ? 500 : 3000);
  hexReading();
  loadCost(cli, quick);
  lineRate(cli, quick);
  gang(cli, quick);
  std::filesystem::remove_all(tempDir);
  return 0;
}
