#pragma once
#include <string>

namespace proshivon {

// The HEX file path that follows the quoted program path on a command line:
// everything up to and including the first double quote found from index 1 on
// is cut, then leading blanks (not tabs). Without such a quote, empty.
inline std::string cutCommandLineTail(const std::string& commandLine) {
  if (commandLine.size() < 2) return {};
  const auto quote = commandLine.find('"', 1);
  if (quote == std::string::npos) return {};
  std::string tail = commandLine.substr(quote + 1);
  const auto start = tail.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : tail.substr(start);
}

}  // namespace proshivon
