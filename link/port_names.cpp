#include "link/port_names.h"

#include <cctype>

namespace proshivon {

std::string portName(int portNumber) {
  return "COM" + std::to_string(portNumber);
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
