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

}  // namespace proshivon
