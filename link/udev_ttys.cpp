/*
 * Lists every device of the tty subsystem through libudev and turns each into a TtyRecord.
 * readUdevTtys makes a udev context, enumerates the tty subsystem, opens each entry by its syspath
 * and passes it to recordOf, along with the /dev/serial/by-id links read once from disk. recordOf
 * fills in the name, node, links, UART type, parent chain and USB identity. discoverSerialDevices
 * hands these records to selectSerialDevices. Each udev object sits in a UdevPtr, so every early
 * return drops its reference.
 */
#include "link/udev_ttys.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "util/system_text.h"

namespace proshivon {

namespace {

// One deleter for all three udev types, chosen by overload, so the single UdevPtr alias covers
// each of them.
struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// udev getters return null for an absent value; this turns that into an empty field.
std::string text(const char* s) {
  return s ? s : "";
}

// /dev/serial/by-id from the file system as well as from udev's database:
// without a running udevd (a container, an early boot) the database is
// empty, while the links a previous udevd made may still be there.
std::multimap<std::string, std::string> serialLinksByTarget() {
  namespace fs = std::filesystem;
  std::multimap<std::string, std::string> links;
  std::error_code ec;
  // With an error code, a missing directory gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", ec)) {
    std::error_code linkError;
    // The link's chain is resolved to the node it ends at, so the key matches udev's devnode; a
    // dangling link sets linkError and is left out. Several links may share one node, hence the
    // multimap.
    const fs::path target = fs::canonical(entry.path(), linkError);
    if (!linkError) links.emplace(target.string(), entry.path().string());
  }
  return links;
}

TtyRecord recordOf(udev_device* dev, const std::multimap<std::string, std::string>& serialLinks) {
  TtyRecord tty;
  tty.name = text(udev_device_get_sysname(dev));
  tty.devnode = text(udev_device_get_devnode(dev));
  for (auto* e = udev_device_get_devlinks_list_entry(dev); e; e = udev_list_entry_get_next(e))
    tty.links.push_back(text(udev_list_entry_get_name(e)));
  // Links that udev already listed are not added a second time.
  const auto [from, to] = serialLinks.equal_range(tty.devnode);
  for (auto it = from; it != to; ++it)
    if (std::find(tty.links.begin(), tty.links.end(), it->second) == tty.links.end())
      tty.links.push_back(it->second);

  if (const char* type = udev_device_get_sysattr_value(dev, "type")) {
    char* end = nullptr;
    // errno is cleared first, so a stale value is not taken for an overflow; text that is not a
    // number leaves uartType unset.
    errno = 0;
    const long value = std::strtol(type, &end, 10);
    if (errno == 0 && end != type) tty.uartType = static_cast<int>(value);
  }
  // The parent is owned by its child; it is not unreferenced here.
  for (udev_device* p = udev_device_get_parent(dev); p; p = udev_device_get_parent(p))
    tty.parents.push_back({text(udev_device_get_subsystem(p)), text(udev_device_get_driver(p))});

  // The nearest USB device above the tty; any of its attributes that is missing becomes an empty
  // string.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
    tty.usbVendorId = text(udev_device_get_sysattr_value(usb, "idVendor"));
    tty.usbProductId = text(udev_device_get_sysattr_value(usb, "idProduct"));
    tty.manufacturer = text(udev_device_get_sysattr_value(usb, "manufacturer"));
    tty.product = text(udev_device_get_sysattr_value(usb, "product"));
    tty.serialNumber = text(udev_device_get_sysattr_value(usb, "serial"));
  }
  return tty;
}

}  // namespace

Discovery<TtyRecord> readUdevTtys() {
  using Found = Discovery<TtyRecord>;
  const UdevPtr<udev> context(udev_new());
  // udev_new reports its failure through errno, while the enumerate calls below return a negative
  // error code, hence -r.
  if (!context) return Found::failed("udev: " + systemErrorText(errno));
  const UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return Found::failed("udev: " + systemErrorText(errno));
  if (const int r = udev_enumerate_add_match_subsystem(enumerate.get(), "tty"); r < 0)
    return Found::failed("udev: " + systemErrorText(-r));
  if (const int r = udev_enumerate_scan_devices(enumerate.get()); r < 0)
    return Found::failed("udev: " + systemErrorText(-r));
  // The by-id links are read once per enumeration, not once per device.
  const auto serialLinks = serialLinksByTarget();
  std::vector<TtyRecord> ttys;
  for (auto* e = udev_enumerate_get_list_entry(enumerate.get()); e; e = udev_list_entry_get_next(e)) {
    // A device that went away between the scan and here is simply left out.
    const UdevPtr<udev_device> dev(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(e)));
    if (dev) ttys.push_back(recordOf(dev.get(), serialLinks));
  }
  return Found::found(std::move(ttys));
}

Discovery<SerialDevice> discoverSerialDevices() {
  const Discovery<TtyRecord> ttys = readUdevTtys();
  // A udev failure is passed on with its text unchanged.
  if (!ttys.ok()) return Discovery<SerialDevice>::failed(ttys.failure);
  return Discovery<SerialDevice>::found(selectSerialDevices(ttys.items));
}

}  // namespace proshivon
