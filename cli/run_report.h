#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/load_stats.h"
#include "image/memory_map.h"
#include "loader/load_state.h"
#include "loader/outcome.h"

namespace proshivon {

// What one port's run did, for the JSON report, the log and the summary.
struct RunFacts {
  std::string file;  // empty for an identification
  const LoadResult& result;
  int status;
  const LoadState& state;
  const LoadStats& stats;
  const MemoryMap* image;  // the image at the device's sector size, when read
  std::string port, device;
  double seconds;
  std::vector<std::string> messages;
  std::uint32_t rateAsked = 0;  // --rate, 0 when not given
  std::string knownFailure;     // what went wrong, when the program knows it best (the port, the check)
};

// The failure in one line: what the operator needs to know first (why the
// port or the file was refused, what the device refused), else the last
// message box, else the status line's text.
std::string failureText(const RunFacts& facts);

nlohmann::ordered_json runReport(const RunFacts& facts);
// The line of --log: when, where, what and how it ended.
nlohmann::ordered_json logLine(const nlohmann::ordered_json& report, const std::string& port);

}  // namespace proshivon
