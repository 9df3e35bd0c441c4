/*
 * Builds one run's JSON report from RunFacts and the shorter --log line from that report. Values
 * taken from the device's card area go through known(), which gives null unless the stats say the
 * device was identified. failureText and failureObject fill the report's failure fields. logLine
 * reads fields back by key, so it must be given runReport's output.
 */
#include "cli/run_report.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "cli/exit_status.h"
#include "cli/platform.h"
#include "loader/image_summary.h"
#include "loader/messages.h"
#include "loader/packet_set.h"
#include "proshivon/version.h"
#include "util/format.h"

namespace proshivon {

using json = nlohmann::ordered_json;

namespace {

// The file as the operator gave it, made absolute: a report read elsewhere
// still names it. Left as given when the system cannot tell.
std::string absolutePath(const std::string& file) {
  std::error_code ec;
  // The name goes in as UTF-8 through u8string and comes back out the same way; the error_code
  // overload reports failure instead of throwing.
  const auto path = std::filesystem::absolute(std::filesystem::path(std::u8string(file.begin(), file.end())), ec);
  if (ec) return file;
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string failureText(const RunFacts& f) {
  // A failure found after the load, by the memory check, comes before the text for the load
  // result.
  if (!f.knownFailure.empty()) return f.knownFailure;
  return messages::failureText(f.result);
}

json failureObject(const RunFacts& f) {
  if (f.status == kExitOk) return nullptr;
  const FailurePoint& w = f.result.where;
  // A load the device took whose memory then differs: no step failed.
  const bool deviceFailed = !f.result.ok();
  // When the load result is ok but the exit status is not, the step is null while sector, address,
  // status and attempts still come from result.where.
  return {{"step", deviceFailed ? json(stepKey(f.result.step)) : json(nullptr)},
          {"sector", w.sector ? json(*w.sector) : json(nullptr)},
          {"address", w.address ? json(*w.address) : json(nullptr)},
          {"status", w.status ? json(*w.status) : json(nullptr)},
          {"attempts", w.attempts > 0 ? json(w.attempts) : json(nullptr)}};
}

json runReport(const RunFacts& f) {
  const bool identified = f.stats.identified();
  const auto& card = f.state.cardArea;
  // Without identification, every card-derived field is null rather than whatever the card area
  // holds.
  auto known = [identified](json value) { return identified ? value : json(nullptr); };
  json report;
  report["schema"] = kReportSchema;
  report["version"] = kProgramVersion;
  // A load the device took whose memory then differs (the simulator only).
  const bool verifyFailed = f.result.ok() && f.status != kExitOk;
  report["outcome"] = verifyFailed ? "verify-failed" : outcomeName(f.result.outcome);
  report["exit_status"] = f.status;
  report["failure_text"] = failureText(f);
  report["failure"] = failureObject(f);
  report["messages"] = f.messages;
  report["port"] = f.port;
  report["device"] = f.device;
  report["loader_version"] = known(loaderVersion(f.state.cardArea.data()));
  // The card's exponent as it said it; the size in bytes where it fits in 64
  // bits (2^63 at most), else null. Whether it is refused is in "failure".
  const unsigned log2 = card[kCardSectorSizeLog2];
  // An exponent of 12 gives 4096 and 63 gives 2^63; 64 or more would shift past 64 bits, so it is
  // null.
  report["sector_size"] = known(log2 < 64 ? json(std::uint64_t{1} << log2) : json(nullptr));
  report["sector_size_log2"] = known(log2);
  report["features"] = known(format("0x%02X", card[kCardFeatures]));
  report["checksum_kind"] = known(checksumKindName(chooseChecksumKind(card[kCardFeatures])));
  report["file"] = f.file.empty() ? json(nullptr) : json(absolutePath(f.file));
  report["sha256"] = nullptr;
  report["bytes"] = nullptr;
  // Hash and size are given only when an image was read and a file was named, so an identification
  // leaves both null.
  if (f.image && !f.file.empty()) {
    const ImageSummary s = summarizeImage(*f.image);
    report["sha256"] = s.sha256;
    report["bytes"] = s.imageBytes;
  }
  // A value of 0 is written as null; for rate_asked, 0 means --rate was not given.
  report["rate_asked"] = f.rateAsked ? json(f.rateAsked) : json(nullptr);
  report["rate_refused"] = f.result.rateRefused;
  report["line_rate"] = f.result.lineRate ? json(f.result.lineRate) : json(nullptr);
  report["sectors_written"] = f.stats.sectorsWritten.load();
  report["sectors_blank"] = f.stats.sectorsBlank.load();
  report["retries"] = {{"timeouts", f.stats.timeouts.load()},
                       {"negative", f.stats.negatives.load()},
                       {"damaged", f.stats.damaged.load()}};
  // Rounded to milliseconds: 12.34567 becomes 12346 / 1000 = 12.346.
  report["seconds"] = std::round(f.seconds * 1000.0) / 1000.0;
  return report;
}

json logLine(const json& report, const std::string& port) {
  // Time and host are read when the line is made, and the port is the caller's rather than the
  // report's.
  return {{"schema", report["schema"]},
          {"version", report["version"]},
          {"time", platform::utcNow()},
          {"host", platform::hostName()},
          {"port", port},
          {"file", report["file"]},
          {"sha256", report["sha256"]},
          {"loader_version", report["loader_version"]},
          {"outcome", report["outcome"]},
          {"exit_status", report["exit_status"]},
          {"failure_text", report["failure_text"]},
          {"failure", report["failure"]},
          {"line_rate", report["line_rate"]},
          {"seconds", report["seconds"]},
          {"retries", report["retries"]}};
}

}  // namespace proshivon
