// proshivon-sim: a simulated device on a pseudo-terminal, for trying the
// loader without hardware.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "proshivon/version.h"
#include "sim/sim_device.h"
#include "sim/sim_options.h"
#include "util/system_text.h"

using namespace proshivon::sim;

namespace {

namespace fs = std::filesystem;

void usage(std::FILE* to) {
  std::fprintf(
      to,
      "Usage: proshivon-sim [--link PATH] [--pace] [DEVICE OPTIONS]\n"
      "  or:  proshivon-sim -h | --help | -V | --version\n"
      "Prints the pseudo-terminal's path on its first line, then serves the device's\n"
      "bootloader until SIGINT or SIGTERM (Ctrl-C, or kill PID), which end it cleanly\n"
      "and remove its link.\n"
      "  --link PATH         also make PATH a symlink to the line (e.g. ~/.config/Kvarnis/ports/com1);\n"
      "                      refused while another simulator serves PATH\n"
      "  --pace              answer no faster than a real line at the speed the loader set\n"
      "%s"
      "  -h, --help          print this help and exit\n"
      "  -V, --version       print the program's version and exit\n",
      kSimOptionsHelp);
}

// Holds PATH for this simulator while it runs: an abstract socket named after
// the link, which the system frees however the process ends, so a link left
// behind by a simulator that died can be taken over. -1 when a live
// simulator holds it.
int claimLink(const std::string& link, std::string& error) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(link, ec).lexically_normal();
  const std::string key = (fs::weakly_canonical(absolute.parent_path(), ec) / absolute.filename()).string();
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name in every build
  for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  const int nameLength = std::snprintf(name, sizeof name, "proshivon-sim link %016llx",
                                       static_cast<unsigned long long>(hash));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(nameLength));  // [0] = 0: abstract
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "cannot claim " + link + ": " + proshivon::systemErrorText(errno);
    return -1;
  }
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) {
      error = "cannot claim " + link + ": " + proshivon::systemErrorText(err);
      return -1;
    }
    const fs::path served = fs::read_symlink(link, ec);
    error = link + " is served by another simulator" + (ec ? "" : " (" + served.string() + ")") +
            "; stop that one first or give another --link";
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  proshivon::followLocaleForSystemTexts();
  SimOptions options;
  std::string link;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    if (a == "--version" || a == "-V") {
      std::printf("proshivon-sim (%s) %s\n", proshivon::kProductName, proshivon::kProgramVersion);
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

  std::string error;
  // Claimed before the device starts: a refused simulator prints no line.
  int linkClaim = -1;
  if (!link.empty()) {
    linkClaim = claimLink(link, error);
    if (linkClaim < 0) {
      std::fprintf(stderr, "proshivon-sim: %s\n", error.c_str());
      return 1;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(link, ec)) && !fs::is_symlink(link, ec)) {
      std::fprintf(stderr, "proshivon-sim: %s exists and is no symlink; not replaced\n", link.c_str());
      return 1;
    }
  }

  SimDevice device(options);
  if (!device.start(error)) {
    std::fprintf(stderr, "proshivon-sim: %s\n", error.c_str());
    return 1;
  }
  if (!link.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(link).parent_path(), ec);
    fs::remove(link, ec);  // a stale link: no live simulator holds its claim
    fs::create_symlink(device.slavePath(), link, ec);
    if (ec) {
      std::fprintf(stderr, "proshivon-sim: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
      return 1;
    }
  }
  // Printed once the link is in place: whoever reads the line can use either.
  std::printf("%s\n", device.slavePath().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  device.stop();
  if (!link.empty()) {
    std::error_code ec;
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == device.slavePath()) fs::remove(link, ec);
    ::close(linkClaim);  // only once the link is gone
  }
  return 0;
}
