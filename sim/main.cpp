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
#include "sim/sim_options.h"

using namespace proshivon::sim;

namespace {

void usage(std::FILE* to) {
  std::fprintf(
      to,
      "Usage: proshivon-sim [--link PATH] [--pace] [DEVICE OPTIONS]\n"
      "Prints the pseudo-terminal's path on its first line, then serves the device's\n"
      "bootloader until SIGINT or SIGTERM.\n"
      "  --link PATH         also make PATH a symlink to the line (e.g. ~/.config/Kvarnis/ports/com1)\n"
      "  --pace              answer no faster than a real line at the speed the loader set\n"
      "%s",
      kSimOptionsHelp);
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string link;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    if (a == "--link" && i + 1 < args.size()) {
      link = args[i + 1];
      i += 2;
      continue;
    }
    std::string error;
    switch (parseSimOption(args, i, options, error)) {
      case OptionResult::Taken:
        continue;
      case OptionResult::Bad:
        std::fprintf(stderr, "proshivon-sim: %s\n", error.c_str());
        return 2;
      case OptionResult::Unknown:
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
