#include "link/port_names.h"

#include <cctype>

namespace proshivon {

std::string portName(int portNumber) {
  return "COM" + std::to_string(portNumber);
}

int parsePortName(const std::string& text) {
  // The shortest name accepted is "COM" plus one digit.
  if (text.size() < 4) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) return 0;
  std::size_t i = 3;
  if (text[i] == ' ') ++i;
  // At most four digits, so n stays at or below 9999; "com 12" gives 12, while "COM0" gives 0, the
  // same as no name.
  if (i >= text.size() || text.size() - i > 4) return 0;
  int n = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

bool isNetAddress(const std::string& text) {
  const std::string scheme = kNetScheme;
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
  return true;
}

std::optional<NetAddress> parseNetAddress(const std::string& text) {
  if (!isNetAddress(text)) return std::nullopt;
  const std::string rest = text.substr(std::string(kNetScheme).size());
  // The last colon is taken so that the colons of a bracketed IPv6 host stay in the host.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = rest.substr(0, colon);
  const std::string port = rest.substr(colon + 1);

  // Five digits at most fit a long easily; the port string keeps its digits as written, so "02217"
  // passes as 2217 but is stored as "02217".
  if (port.empty() || port.size() > 5) return std::nullopt;
  long number = 0;
  for (const char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 65535) return std::nullopt;

  // "[]" alone does not count as bracketed; colons are allowed only inside brackets, so "[::1]"
  // gives host "::1".
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  for (const char c : host) {
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
                         (bracketed && c == ':');
    if (!allowed) return std::nullopt;
  }
  return NetAddress{host, port};
}

}  // namespace proshivon
