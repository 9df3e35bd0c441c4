#pragma once
#include <optional>
#include <string>

namespace proshivon {

// "COMn": how the operator names port n.
std::string portName(int portNumber);

// Folder of the COM port map: ${XDG_CONFIG_HOME:-$HOME/.config}/Kvarnis/ports.
// Not on Windows, whose ports have their own COM names.
std::string portMapFolder();

// The device that port n stands for: the target of the symlink comN in the
// port map when there is one, else /dev/ttyS<n-1>; on Windows \\.\COMn,
// which opens any port number.
std::string portDevice(int portNumber);

// Port number of "COMn" or "COM n" (any case); 0 when `text` is no such name.
int parsePortName(const std::string& text);

// A serial line behind a port server on the network: rfc2217://HOST:PORT.
struct NetAddress {
  std::string host;  // a name or an IPv4 address; an IPv6 address without its brackets
  std::string port;  // 1 to 65535, in digits
  bool operator==(const NetAddress&) const = default;
};

inline constexpr const char* kNetScheme = "rfc2217://";

// True when `text` names a network line (starts with rfc2217://, any case),
// well formed or not.
bool isNetAddress(const std::string& text);

// The host and port of "rfc2217://HOST:PORT" ("rfc2217://[::1]:PORT" for an
// IPv6 address); nothing when the text is not such an address. Host names
// take letters, digits, '.', '-' and '_' only: the address goes into a gensio
// string, where ',' and brackets have meanings of their own.
std::optional<NetAddress> parseNetAddress(const std::string& text);

// Where a line is, resolved: the device the port opens, and the COM number
// it was chosen by (0 for a device path given as it stands).
struct PortAddress {
  int number = 0;
  std::string device;

  static PortAddress numbered(int portNumber) { return {portNumber, portDevice(portNumber)}; }
  static PortAddress path(std::string device) { return {0, std::move(device)}; }
};

}  // namespace proshivon
