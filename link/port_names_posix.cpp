/*
 * Maps COM port numbers to device paths through a folder of symlinks under the user's
 * configuration directory.
 */
#include <cstdlib>
#include <filesystem>

#include "link/port_names.h"

namespace proshivon {

std::string portMapFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // With neither variable set, the base becomes "/.config".
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/Kvarnis/ports";
}

std::string portDevice(int portNumber) {
  namespace fs = std::filesystem;
  const fs::path link = fs::path(portMapFolder()) / ("com" + std::to_string(portNumber));
  std::error_code ec;
  if (fs::is_symlink(link, ec)) {
    fs::path target = fs::read_symlink(link, ec);
    // A relative link target is resolved against the map folder.
    if (!ec) return (target.is_absolute() ? target : link.parent_path() / target).lexically_normal().string();
  }
  // Any failure falls through to the default device: port 1 is /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

}  // namespace proshivon
