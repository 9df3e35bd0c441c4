#pragma once
#include <optional>
#include <string>
#include <vector>

namespace proshivon {

// One tty of the system as the device manager describes it, before any
// choice is made. udev_ttys.cpp fills it from libudev; tests fill it by hand.
struct TtyRecord {
  struct Parent {
    std::string subsystem;  // "usb-serial", "usb", "serial-base", "platform", "pnp", "amba", ...
    std::string driver;     // empty when no driver is bound
  };

  std::string name;                // kernel name: "ttyUSB0"
  std::string devnode;             // "/dev/ttyUSB0"; empty when there is no node
  std::vector<std::string> links;  // symlinks to the node: /dev/serial/by-id/..., by-path/...
  // The sysfs "type" of a port of the kernel's serial core; 0 (PORT_UNKNOWN)
  // when no UART answered at the port's address. Absent for USB serial.
  std::optional<int> uartType;
  std::vector<Parent> parents;  // nearest first; empty for a virtual tty
  // From the USB device the tty hangs off, when there is one.
  std::string usbVendorId, usbProductId;  // four hex digits each
  std::string manufacturer, product, serialNumber;
};

// A serial line that can be opened: the fields `ports` shows and `--port auto`
// chooses by.
struct SerialDevice {
  std::string path;          // "/dev/ttyUSB0"
  std::string byIdLink;      // "/dev/serial/by-id/usb-FTDI_..." or empty
  std::string driver;        // "ftdi_sio", "cdc_acm", "serial", "uart-pl011", ...
  std::string usbId;         // "0403:6001"; empty when not on USB
  std::string manufacturer;  // as the device reports them; may be empty
  std::string product;
  std::string serialNumber;

  bool onUsb() const { return !usbId.empty(); }
};

// The serial lines among `ttys`, in natural order of their paths (ttyS2 before
// ttyS10). Kept: any tty with a parent device (ttyUSB, ttyACM, ttyAMA, ttymxc,
// ...) and rfcomm ttys, which are bound before any connection gives them one.
// Left out: virtual consoles, ptys and other ttys without a device, ttys
// without a node, and serial-core ports with no UART behind them (the 32
// ttyS* that a PC kernel makes whatever the hardware).
std::vector<SerialDevice> selectSerialDevices(const std::vector<TtyRecord>& ttys);

// What asking the system for its ttys or serial lines came to.
template <class Found>
struct Discovery {
  static Discovery found(std::vector<Found> items) { return {std::move(items), {}}; }
  // `why` says what could not be asked and the system's text for it.
  static Discovery failed(std::string why) { return {{}, std::move(why)}; }

  std::vector<Found> items;
  std::string failure;
  bool ok() const { return failure.empty(); }
};

// The serial lines of this system: through libudev (udev_ttys.cpp), or on
// Windows the COM ports of the registry's serial device map
// (win32_ports.cpp).
Discovery<SerialDevice> discoverSerialDevices();

// The choice of `--port auto`: the one USB serial adapter present. With none or
// several, `device` is empty and `candidates` holds the USB adapters (none or
// several), for the operator to name one.
struct AutoPortChoice {
  std::optional<SerialDevice> device;
  std::vector<SerialDevice> candidates;
};
AutoPortChoice pickSingleUsbAdapter(const std::vector<SerialDevice>& devices);

}  // namespace proshivon
