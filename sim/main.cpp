// proshivon-sim: a simulated device on a pseudo-terminal, for trying the
// loader without hardware.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "sim/sim_device.h"

using namespace proshivon::sim;

namespace {

void usage(std::FILE* to) {
  std::fprintf(to,
               "Usage: proshivon-sim [--link PATH] [--version A.B.C.D] [--sector-log2 N] [--features 0xNN]\n"
               "                     [--pace] [--dump FILE] [--fault SPEC]...\n"
               "Prints the pseudo-terminal's path on its first line, then serves the device's\n"
               "bootloader until SIGINT or SIGTERM.\n"
               "  --link PATH     also make PATH a symlink to the line (e.g. ~/.config/Kvarnis/ports/com1)\n"
               "  --pace          answer no faster than a real line at the speed the loader set\n"
               "  --dump FILE     write the device memory (0x40000 bytes) after each end of load\n"
               "  --fault SPEC    KIND:CMD:N[-M][:STATUS] with KIND drop, status, fcs, trickle, garbage, echo;\n"
               "                  CMD identify, params, sector, blank, end, any or a code; or vanish:N\n"
               "                  (close the line after N sector requests)\n");
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string link;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "proshivon-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](unsigned long max) {
      const std::string v = value();
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 0);
      if (v.empty() || *end || n > max) {
        std::fprintf(stderr, "proshivon-sim: bad value '%s' for %s\n", v.c_str(), a.c_str());
        std::exit(2);
      }
      return n;
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--link") {
      link = value();
    } else if (a == "--version") {
      if (!parseVersion(value(), options.version)) {
        std::fprintf(stderr, "proshivon-sim: --version wants A.B.C.D\n");
        return 2;
      }
    } else if (a == "--sector-log2") {
      options.sectorSizeLog2 = static_cast<std::uint8_t>(number(18));
    } else if (a == "--features") {
      options.features = static_cast<std::uint8_t>(number(0xFF));
    } else if (a == "--pace") {
      options.pace = true;
    } else if (a == "--dump") {
      options.dumpPath = value();
    } else if (a == "--fault") {
      Fault f;
      std::string error;
      if (!parseFault(value(), f, error)) {
        std::fprintf(stderr, "proshivon-sim: %s\n", error.c_str());
        return 2;
      }
      options.faults.push_back(f);
    } else {
      std::fprintf(stderr, "proshivon-sim: unknown option '%s'\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }

  // Signals are taken by sigwait below, never by the serving thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SimDevice device(options);
  std::string error;
  if (!device.start(error)) {
    std::fprintf(stderr, "proshivon-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", device.slavePath().c_str());
  std::fflush(stdout);

  namespace fs = std::filesystem;
  if (!link.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(link).parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(device.slavePath(), link, ec);
    if (ec) {
      std::fprintf(stderr, "proshivon-sim: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
      return 1;
    }
  }

  int sig = 0;
  sigwait(&signals, &sig);
  device.stop();
  if (!link.empty()) {
    std::error_code ec;
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == device.slavePath()) fs::remove(link, ec);
  }
  return 0;
}
