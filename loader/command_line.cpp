/*
 * Skips to just past the first quote found after index 0. For example, "a.exe"  f.hex finds the
 * quote at 6 and yields f.hex.
 */
#include "loader/command_line.h"

namespace proshivon {

std::string cutCommandLineTail(const std::string& commandLine) {
  if (commandLine.size() < 2) return {};
  const auto quote = commandLine.find('"', 1);
  if (quote == std::string::npos) return {};
  std::string tail = commandLine.substr(quote + 1);
  const auto start = tail.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : tail.substr(start);
}

}  // namespace proshivon
