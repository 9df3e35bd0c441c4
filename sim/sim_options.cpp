/*
 * Parses one simulator option from an argument list into SimOptions, so the caller can walk a
 * mixed command line and offer each argument here in turn. It advances i by one for --pace and by
 * two for options with a value. It returns Unknown with i untouched for anything else, so the
 * caller can try the argument elsewhere. Numbers go through strtoul with base 0, so "16", "0x10"
 * and "020" all give 16.
 */
#include "sim/sim_options.h"

#include <cstdlib>

#include "frame/protocol_codes.h"

namespace proshivon::sim {

OptionResult parseSimOption(const std::vector<std::string>& args, std::size_t& i, SimOptions& options,
                            std::string& error) {
  const std::string& a = args[i];
  if (a == "--pace") {
    options.pace = true;
    ++i;
    return OptionResult::Taken;
  }
  const bool known =
      a == "--device-version" || a == "--sector-log2" || a == "--features" || a == "--dump" || a == "--fault" ||
      a == "--fcs-order" || a == "--max-rate";
  // i stays put here, so an argument this parser does not know can still be tried by another.
  if (!known) return OptionResult::Unknown;
  if (i + 1 >= args.size()) {
    error = a + " needs a value";
    return OptionResult::Bad;
  }
  const std::string& v = args[i + 1];
  // i moves past the pair before the value is checked, so on Bad the caller is already past both
  // words.
  i += 2;
  auto number = [&](unsigned long max, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(v.c_str(), &end, 0);
    // v.empty() is tested because strtoul on "" leaves end at the terminator and returns 0. "-1"
    // wraps to the largest unsigned long and fails the max test.
    if (v.empty() || *end || out > max) {
      error = "bad value '" + v + "' for " + a;
      return false;
    }
    return true;
  };
  unsigned long n = 0;
  if (a == "--device-version") {
    if (parseVersion(v, options.version)) return OptionResult::Taken;
    error = "--device-version wants A.B.C.D";
    return OptionResult::Bad;
  }
  if (a == "--sector-log2") {
    // 18 allows sectors up to 2^18 = 0x40000 bytes, the memory size the help text gives for the
    // dump.
    if (!number(18, n)) return OptionResult::Bad;
    options.sectorSizeLog2 = static_cast<std::uint8_t>(n);
    return OptionResult::Taken;
  }
  if (a == "--features") {
    if (!number(0xFF, n)) return OptionResult::Bad;
    options.features = static_cast<std::uint8_t>(n);
    return OptionResult::Taken;
  }
  if (a == "--fcs-order") {
    if (v != "low" && v != "high") {
      error = "--fcs-order wants low or high";
      return OptionResult::Bad;
    }
    options.fcsHighFirst = v == "high";
    return OptionResult::Taken;
  }
  if (a == "--max-rate") {
    // The rate must be at most 115200 and also one rateCode accepts. Both failures give the same
    // message listing rateList().
    if (!number(115200, n) || !rateCode(static_cast<std::uint32_t>(n))) {
      error = "--max-rate wants one of " + rateList();
      return OptionResult::Bad;
    }
    options.maxRate = static_cast<std::uint32_t>(n);
    return OptionResult::Taken;
  }
  if (a == "--dump") {
    options.dumpPath = v;
    return OptionResult::Taken;
  }
  // Only --fault is left of the known options at this point. Each occurrence is appended, so
  // faults can be repeated.
  Fault f;
  if (!parseFault(v, f, error)) return OptionResult::Bad;
  options.faults.push_back(f);
  return OptionResult::Taken;
}

}  // namespace proshivon::sim
