/*
 * Turns a colon-separated fault spec for the simulator into a Fault. parseFault splits the spec on
 * ':' and picks the kind from the first field. vanish takes only a count. Every other kind reads a
 * command, a range of occurrences and, for status and late, a fourth value. A wrong number of
 * fields or any unparsable field returns false, leaving error naming the whole spec.
 */
#include "sim/fault_plan.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "frame/protocol_codes.h"

namespace proshivon::sim {

namespace {

// getline drops a trailing empty field: "a:" yields one part, "a::b" keeps an empty middle one,
// and "" yields none.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

bool parseNumber(const std::string& s, unsigned long max, unsigned long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0xF3" and "243" agree and "010" is
  // 8.
  out = std::strtoul(s.c_str(), &end, 0);
  // The whole string must be consumed, so "12x" fails. out is written even when the parse is
  // refused.
  return *end == '\0' && out <= max;
}

bool parseCommand(const std::string& s, std::uint8_t& out) {
  static const struct {
    const char* name;
    std::uint8_t code;
  } names[] = {{"any", 0},
               {"identify", CmdIdentify},
               {"params", CmdSetParameters},
               {"end", CmdEndLoad},
               {"blank", CmdBlankSector},
               {"sector", CmdWriteSector}};
  // Names are tried before numbers; "any" gives 0, the same as the code "0".
  for (const auto& n : names) {
    if (s == n.name) {
      out = n.code;
      return true;
    }
  }
  unsigned long v;
  if (!parseNumber(s, 0xFF, v)) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool parseRange(const std::string& s, std::uint32_t& first, std::uint32_t& last) {
  // "*" covers every occurrence, from the first on.
  if (s == "*") {
    first = 1;
    last = UINT32_MAX;
    return true;
  }
  const auto dash = s.find('-');
  unsigned long a, b;
  if (dash == std::string::npos) {
    // Occurrences count from 1, so a range starting at 0 is refused.
    if (!parseNumber(s, UINT32_MAX, a) || a == 0) return false;
    first = last = static_cast<std::uint32_t>(a);
    return true;
  }
  // "3-7" gives first 3 and last 7. "5-2", "-4" and "1-" are refused.
  if (!parseNumber(s.substr(0, dash), UINT32_MAX, a) || !parseNumber(s.substr(dash + 1), UINT32_MAX, b) ||
      a == 0 || b < a)
    return false;
  first = static_cast<std::uint32_t>(a);
  last = static_cast<std::uint32_t>(b);
  return true;
}

}  // namespace

bool parseFault(const std::string& spec, Fault& out, std::string& error) {
  const auto parts = split(spec, ':');
  // Set up front so every early false carries it, and cleared only on success.
  error = "bad fault '" + spec + "'";
  if (parts.empty()) return false;
  const std::string& kind = parts[0];
  if (kind == "vanish") {
    unsigned long n;
    if (parts.size() != 2 || !parseNumber(parts[1], UINT32_MAX, n)) return false;
    // Only first matters for vanish: the count of sector requests after which the line closes.
    out = Fault{Fault::Kind::Vanish, 0, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), 0};
    return true;
  }
  static const struct {
    const char* name;
    Fault::Kind kind;
  } kinds[] = {{"drop", Fault::Kind::Drop},       {"status", Fault::Kind::Status},
               {"fcs", Fault::Kind::BadFcs},      {"trickle", Fault::Kind::Trickle},
               {"garbage", Fault::Kind::Garbage}, {"echo", Fault::Kind::WrongEcho},
               {"short", Fault::Kind::Short},     {"late", Fault::Kind::Late}};
  const auto* found =
      std::find_if(std::begin(kinds), std::end(kinds), [&](auto& k) { return kind == k.name; });
  if (found == std::end(kinds)) return false;
  // Reset so that fields a kind does not take keep their defaults, not values from an earlier
  // parse.
  out = Fault{};
  out.kind = found->kind;
  const bool valued = out.kind == Fault::Kind::Status || out.kind == Fault::Kind::Late;
  // status:sector:1-5:0xF3 has four fields, while drop:identify:1-2 has three.
  const std::size_t want = valued ? 4 : 3;
  if (parts.size() != want || !parseCommand(parts[1], out.command) ||
      !parseRange(parts[2], out.first, out.last))
    return false;
  if (out.kind == Fault::Kind::Status) {
    unsigned long st;
    if (!parseNumber(parts[3], 0xFF, st)) return false;
    out.status = static_cast<std::uint8_t>(st);
  }
  if (out.kind == Fault::Kind::Late) {
    // Up to a minute: longer than any reply time of the loader.
    unsigned long ms;
    if (!parseNumber(parts[3], 60000, ms)) return false;
    out.delayMs = static_cast<std::uint32_t>(ms);
  }
  error.clear();
  return true;
}

}  // namespace proshivon::sim
