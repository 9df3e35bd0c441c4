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
  std::string knownFailure;     // what went wrong after the device took the load (the memory check)
};

// The failure in one line: what the operator needs to know first (why the
// port or the file was refused, what the device refused, what went wrong).
std::string failureText(const RunFacts& facts);
// Where it failed: step, sector, its address, the device's status and the
// attempts, each null where it does not apply; null after a success.
nlohmann::ordered_json failureObject(const RunFacts& facts);

nlohmann::ordered_json runReport(const RunFacts& facts);
// The version of the report's form: raised when a field changes its meaning
// or goes; new fields keep it.
inline constexpr int kReportSchema = 1;

// The line of --log: when, where, what and how it ended.
nlohmann::ordered_json logLine(const nlohmann::ordered_json& report, const std::string& port);

}  // namespace proshivon
