// Port names and the list of ports on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "link/port_discovery.h"
#include "link/port_names.h"
#include "util/system_text.h"
#include "util/wide_text.h"

namespace proshivon {

std::string portDevice(int portNumber) {
  // The device namespace form opens COM10 and above as well.
  return "\\\\.\\COM" + std::to_string(portNumber);
}

// The serial device map of the registry: one value per present port, named
// after the driver's device ("\Device\Serial0", "\Device\VCP0") and holding
// the port's name ("COM1"). Nothing is opened: opening a line would raise its
// DTR and RTS and may reset the device on it.
Discovery<SerialDevice> discoverSerialDevices() {
  std::vector<SerialDevice> devices;
  HKEY key = nullptr;
  const LSTATUS opened =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key);
  // No key: no port has ever been present.
  if (opened == ERROR_FILE_NOT_FOUND) return Discovery<SerialDevice>::found({});
  if (opened != ERROR_SUCCESS)
    return Discovery<SerialDevice>::failed("HARDWARE\\DEVICEMAP\\SERIALCOMM: " +
                                           systemErrorText(static_cast<int>(opened)));
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameChars = 256;
    wchar_t value[256];
    DWORD valueBytes = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS r = ::RegEnumValueW(key, index, name, &nameChars, nullptr, &type,
                                      reinterpret_cast<BYTE*>(value), &valueBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    // Registry strings need not end in a NUL.
    DWORD valueChars = valueBytes / sizeof(wchar_t);
    while (valueChars > 0 && value[valueChars - 1] == L'\0') --valueChars;
    SerialDevice d;
    d.path = narrow({value, valueChars});
    d.driver = narrow({name, nameChars});
    devices.push_back(std::move(d));
  }
  ::RegCloseKey(key);
  // COM2 before COM10; names that are no COMn last, by name.
  std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
    const int na = parsePortName(a.path), nb = parsePortName(b.path);
    if ((na > 0) != (nb > 0)) return na > 0;
    return na != nb ? na < nb : a.path < b.path;
  });
  return Discovery<SerialDevice>::found(std::move(devices));
}

}  // namespace proshivon
