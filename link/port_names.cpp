#include "link/port_names.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace proshivon {

std::string portName(int portNumber) {
  return "COM" + std::to_string(portNumber);
}

std::string portMapFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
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
    if (!ec) return (target.is_absolute() ? target : link.parent_path() / target).lexically_normal().string();
  }
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

int parsePortName(const std::string& text) {
  if (text.size() < 4) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) return 0;
  std::size_t i = 3;
  if (text[i] == ' ') ++i;
  if (i >= text.size() || text.size() - i > 4) return 0;
  int n = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace proshivon
