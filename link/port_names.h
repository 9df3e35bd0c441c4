#pragma once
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

// Where a line is, resolved: the device the port opens, and the COM number
// it was chosen by (0 for a device path given as it stands).
struct PortAddress {
  int number = 0;
  std::string device;

  static PortAddress numbered(int portNumber) { return {portNumber, portDevice(portNumber)}; }
  static PortAddress path(std::string device) { return {0, std::move(device)}; }
};

}  // namespace proshivon
