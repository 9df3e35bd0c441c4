#include "cli/run_report.h"

#include <algorithm>
#include <cmath>

#include "cli/exit_status.h"
#include "cli/platform.h"
#include "loader/image_summary.h"
#include "loader/messages.h"
#include "loader/packet_set.h"
#include "util/format.h"

namespace proshivon {

using json = nlohmann::ordered_json;

std::string failureText(const RunFacts& f) {
  if (!f.knownFailure.empty()) return f.knownFailure;
  if (f.result.ok()) return {};
  std::string failure = !f.messages.empty() ? f.messages.back() : f.state.failureText;
  if (f.result.outcome == Outcome::HexRefused) failure = messages::hexErrorMessage(f.result.hex).text;
  if (f.result.outcome == Outcome::Refused && f.stats.lastNegative)
    failure = classifyNegative(f.stats.lastNegative->step, f.stats.lastNegative->status).text;
  while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r')) failure.pop_back();
  return failure;
}

json runReport(const RunFacts& f) {
  const bool identified = f.stats.identified();
  const auto& card = f.state.cardArea;
  auto known = [identified](json value) { return identified ? value : json(nullptr); };
  json report;
  // A load the device took whose memory then differs (the simulator only).
  const bool verifyFailed = f.result.ok() && f.status != kExitOk;
  report["outcome"] = verifyFailed ? "verify-failed" : outcomeName(f.result.outcome);
  report["exit_status"] = f.status;
  report["failure"] = failureText(f);
  report["messages"] = f.messages;
  report["port"] = f.port;
  report["device"] = f.device;
  report["loader_version"] = known(loaderVersion(f.state.cardArea.data()));
  // The card's exponent as it said it; the size in bytes where it fits in 64
  // bits (2^63 at most), else null. Whether it is refused is in "failure".
  const unsigned log2 = card[kCardSectorSizeLog2];
  report["sector_size"] = known(log2 < 64 ? json(std::uint64_t{1} << log2) : json(nullptr));
  report["sector_size_log2"] = known(log2);
  report["features"] = known(format("0x%02X", card[kCardFeatures]));
  report["checksum_kind"] = known(checksumKindName(chooseChecksumKind(card[kCardFeatures])));
  report["file"] = f.file.empty() ? json(nullptr) : json(f.file);
  report["sha256"] = nullptr;
  report["bytes"] = nullptr;
  if (f.image && !f.file.empty()) {
    const ImageSummary s = summarizeImage(*f.image);
    report["sha256"] = s.sha256;
    report["bytes"] = s.imageBytes;
  }
  report["rate_asked"] = f.rateAsked ? json(f.rateAsked) : json(nullptr);
  report["rate_refused"] = f.result.rateRefused;
  report["line_rate"] = f.result.lineRate ? json(f.result.lineRate) : json(nullptr);
  report["sectors_written"] = f.stats.sectorsWritten.load();
  report["sectors_blank"] = f.stats.sectorsBlank.load();
  report["retries"] = {{"timeouts", f.stats.timeouts.load()},
                       {"negative", f.stats.negatives.load()},
                       {"damaged", f.stats.damaged.load()}};
  report["seconds"] = std::round(f.seconds * 1000.0) / 1000.0;
  return report;
}

json logLine(const json& report, const std::string& port) {
  return {{"time", platform::utcNow()},
          {"host", platform::hostName()},
          {"port", port},
          {"file", report["file"]},
          {"sha256", report["sha256"]},
          {"loader_version", report["loader_version"]},
          {"outcome", report["outcome"]},
          {"exit_status", report["exit_status"]},
          {"line_rate", report["line_rate"]},
          {"seconds", report["seconds"]},
          {"retries", report["retries"]}};
}

}  // namespace proshivon
