// Which ttys are serial lines, what `--port auto` picks, and how `ports` shows
// them: from a table of devices as udev describes them.
#include "link/port_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/port_listing.h"
#include "link/udev_ttys.h"

using namespace proshivon;

namespace {

using Parent = TtyRecord::Parent;

// A USB adapter as udev shows it: its parents run from the nearest device outwards, and its links
// hold both a by-path and a by-id link, of which only the by-id one is kept as byIdLink.
TtyRecord usbAdapter() {
  TtyRecord t;
  t.name = "ttyUSB0";
  t.devnode = "/dev/ttyUSB0";
  t.links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
             "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  t.parents = {{"usb-serial", "ftdi_sio"}, {"usb", "ftdi_sio"}, {"usb", "usb"}, {"pci", "xhci_hcd"}};
  t.usbVendorId = "0403";
  t.usbProductId = "6001";
  t.manufacturer = "FTDI";
  t.product = "FT232R USB UART";
  t.serialNumber = "A50285BI";
  return t;
}

TtyRecord acmDevice() {
  TtyRecord t;
  t.name = "ttyACM0";
  t.devnode = "/dev/ttyACM0";
  t.parents = {{"usb", "cdc_acm"}, {"usb", "usb"}};
  // Expected back as 2e8a:000a, so IDs are lower-cased and joined with a colon.
  t.usbVendorId = "2E8A";  // upper case as some tables give it
  t.usbProductId = "000A";
  return t;
}

// A serial-core port: the kernel's port and ctrl devices, then the finder.
TtyRecord uart(const std::string& name, int type, const std::string& subsystem, const std::string& driver) {
  TtyRecord t;
  t.name = name;
  t.devnode = "/dev/" + name;
  t.uartType = type;
  // The driver reported for such a port is the third parent's, as the expected rows show: serial,
  // uart-pl011, imx-uart.
  t.parents = {{"serial-base", "port"}, {"serial-base", "ctrl"}, {subsystem, driver}};
  return t;
}

// A tty with no parents at all; of these only rfcomm0 comes out as a serial line, the console and
// virtual terminals do not.
TtyRecord virtualTty(const std::string& name) {
  TtyRecord t;
  t.name = name;
  t.devnode = "/dev/" + name;
  return t;
}

std::vector<TtyRecord> aSystem() {
  // With its device node cleared this port is left out of the result altogether.
  TtyRecord nodeless = uart("ttyS3", 4, "pnp", "serial");
  nodeless.devnode.clear();
  // Given in scrambled order so that the sorting in selectSerialDevices is what puts the result in
  // order.
  return {virtualTty("tty0"),
          virtualTty("tty63"),
          virtualTty("console"),
          virtualTty("ptmx"),
          virtualTty("ttyprintk"),
          usbAdapter(),
          uart("ttyS10", 4, "pnp", "serial"),
          uart("ttyS1", 0, "platform", "serial8250"),
          uart("ttyS0", 4, "pnp", "serial"),
          uart("ttyAMA0", 32, "amba", "uart-pl011"),
          virtualTty("rfcomm0"),
          acmDevice(),
          nodeless,
          uart("ttymxc1", 55, "platform", "imx-uart")};
}

}  // namespace

TEST(PortDiscovery, KeepsTheSerialLinesInNaturalOrder) {
  struct Expected {
    std::string path, driver, usbId, byId;
  };
  const std::vector<Expected> expected = {
      {"/dev/rfcomm0", "", "", ""},
      {"/dev/ttyACM0", "cdc_acm", "2e8a:000a", ""},
      {"/dev/ttyAMA0", "uart-pl011", "", ""},
      {"/dev/ttyS0", "serial", "", ""},  // ttyS1 has no UART behind it
      {"/dev/ttyS10", "serial", "", ""},
      {"/dev/ttyUSB0", "ftdi_sio", "0403:6001",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
      {"/dev/ttymxc1", "imx-uart", "", ""},  // byte order: lower case after upper
  };
  const auto devices = selectSerialDevices(aSystem());
  ASSERT_EQ(devices.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(devices[i].path, expected[i].path);
    EXPECT_EQ(devices[i].driver, expected[i].driver);
    EXPECT_EQ(devices[i].usbId, expected[i].usbId);
    EXPECT_EQ(devices[i].byIdLink, expected[i].byId);
  }
  // Index 5 is /dev/ttyUSB0 in the sorted list above.
  const SerialDevice& usb = devices[5];
  EXPECT_EQ(usb.manufacturer, "FTDI");
  EXPECT_EQ(usb.product, "FT232R USB UART");
  EXPECT_EQ(usb.serialNumber, "A50285BI");
}

TEST(PortDiscovery, AutoPicksTheSingleUsbAdapter) {
  const auto pick = [](std::vector<TtyRecord> ttys) {
    return pickSingleUsbAdapter(selectSerialDevices(ttys));
  };

  // The fixed UART and the rfcomm line are not USB adapters, so the single adapter is picked and
  // no candidates are offered.
  const auto one = pick({uart("ttyS0", 4, "pnp", "serial"), usbAdapter(), virtualTty("rfcomm0")});
  ASSERT_TRUE(one.device);
  EXPECT_EQ(one.device->path, "/dev/ttyUSB0");
  EXPECT_TRUE(one.candidates.empty());

  // With two USB lines none is picked; both come back as candidates in the listing's sorted order.
  const auto two = pick({usbAdapter(), acmDevice(), uart("ttyS0", 4, "pnp", "serial")});
  EXPECT_FALSE(two.device);
  ASSERT_EQ(two.candidates.size(), 2u);
  EXPECT_EQ(two.candidates[0].path, "/dev/ttyACM0");
  EXPECT_EQ(two.candidates[1].path, "/dev/ttyUSB0");

  // No line at all and a lone fixed UART both end with neither a pick nor candidates.
  for (const auto& none :
       {std::vector<TtyRecord>{}, std::vector<TtyRecord>{uart("ttyS0", 4, "pnp", "serial")}}) {
    const auto choice = pick(none);
    EXPECT_FALSE(choice.device);
    EXPECT_TRUE(choice.candidates.empty());
  }
}

TEST(PortListing, AlignsTheFieldsAndEscapesNames) {
  // Control bytes in udev's strings must reach the terminal escaped as \xNN, while non-ASCII text
  // such as the Cyrillic product passes unchanged.
  TtyRecord hostile = usbAdapter();
  hostile.name = "ttyUSB1";
  hostile.devnode = "/dev/ttyUSB1";
  hostile.links = {"/dev/serial/by-id/usb-x\n-if00"};
  hostile.manufacturer = "\x1b]0;owned\x07";
  hostile.product = "Адаптер";
  // With no serial number that field is left out of the second line rather than shown empty.
  hostile.serialNumber.clear();
  const auto lines = serialDeviceLines(
      selectSerialDevices({usbAdapter(), uart("ttyS0", 4, "pnp", "serial"), virtualTty("rfcomm0"), hostile}));
  // Paths are padded to one column, further lines for a device are indented to it, and a line with
  // no driver shows its path alone.
  const std::vector<std::string> expected = {
      "  /dev/rfcomm0",
      "  /dev/ttyS0    драйвер serial",
      "  /dev/ttyUSB0  USB 0403:6001, драйвер ftdi_sio",
      "                изготовитель FTDI, изделие FT232R USB UART, серийный номер A50285BI",
      "                /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
      "  /dev/ttyUSB1  USB 0403:6001, драйвер ftdi_sio",
      "                изготовитель \\x1b]0;owned\\x07, изделие Адаптер",
      "                /dev/serial/by-id/usb-x\\x0a-if00",
  };
  EXPECT_EQ(lines, expected);
  // An empty device list gives no lines, not a header.
  EXPECT_TRUE(serialDeviceLines({}).empty());
}

// The reader against sysfs itself: whatever ttys this machine has, a tty has
// parents exactly when sysfs gives it a device, and the port type is sysfs's.
TEST(UdevTtys, AgreeWithSysfs) {
  namespace fs = std::filesystem;
  if (!fs::exists("/sys/class/tty")) GTEST_SKIP() << "no sysfs";
  const Discovery<TtyRecord> found = readUdevTtys();
  ASSERT_TRUE(found.ok()) << found.failure;
  const std::vector<TtyRecord>& ttys = found.items;
  ASSERT_FALSE(ttys.empty());
  for (const auto& t : ttys) {
    SCOPED_TRACE(t.name);
    const fs::path sys = fs::path("/sys/class/tty") / t.name;
    // A tty has parents exactly when sysfs gives it a device link.
    EXPECT_EQ(!t.parents.empty(), fs::exists(sys / "device"));
    std::ifstream typeFile(sys / "type");
    int type = -1;
    // Where sysfs has no readable type file, the record must carry no UART type either.
    if (typeFile >> type) {
      EXPECT_EQ(t.uartType, type);
    } else {
      EXPECT_FALSE(t.uartType);
    }
  }
}
