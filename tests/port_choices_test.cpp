// The window's port list: the ten COM entries, the lines found after them,
// the entry the settings choose, and the choice kept across a replug.
#include "app/port_choices.h"

#include <gtest/gtest.h>

using namespace proshivon;

namespace {

const char* const kFtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

std::string fixedDevice(int n) {
  return "/dev/ttyS" + std::to_string(n - 1);
}

SerialDevice line(std::string path, std::string byId = {}, std::string manufacturer = {},
                  std::string product = {}, std::string serial = {}) {
  SerialDevice d;
  d.path = std::move(path);
  d.byIdLink = std::move(byId);
  d.manufacturer = std::move(manufacturer);
  d.product = std::move(product);
  d.serialNumber = std::move(serial);
  return d;
}

SerialDevice ftdi(const char* path = "/dev/ttyUSB0") {
  return line(path, kFtdiById, "FTDI", "FT232R USB UART", "A50285BI");
}
SerialDevice arduino() {
  return line("/dev/ttyACM0", "", "Arduino (www.arduino.cc)");
}

std::vector<std::string> texts(const PortChoices& c) {
  std::vector<std::string> out;
  for (const auto& e : c.entries()) out.push_back(listText(e));
  return out;
}

}  // namespace

TEST(PortChoices, TheTenComEntriesThenTheLinesFoundThatAreNoneOfThem) {
  const PortChoices choices({line("/dev/ttyS0"),  // what COM 1 opens: not listed twice
                             arduino(), ftdi(), line("/dev/ttyAMA0"),
                             // Windows names: COM 3 is among the ten, COM 12 is not.
                             line("COM3"), line("COM12")},
                            fixedDevice);
  std::vector<std::string> expected;
  for (int n = 1; n <= 10; ++n) expected.push_back("COM " + std::to_string(n));
  for (const char* found :
       {"ttyACM0 — Arduino (www.arduino.cc)", "ttyUSB0 — FT232R USB UART (A50285BI)", "ttyAMA0", "COM 12"})
    expected.push_back(found);
  EXPECT_EQ(texts(choices), expected);
  const auto& e = choices.entries();
  EXPECT_EQ(e[2].number, 3);
  EXPECT_EQ(e[2].device, "/dev/ttyS2");
  // A line is opened by its by-id link when it has one, else by its device.
  EXPECT_EQ(e[10].path, "/dev/ttyACM0");
  EXPECT_EQ(e[11].path, kFtdiById);
  EXPECT_EQ(e[11].device, "/dev/ttyUSB0");
  EXPECT_EQ(e[11].number, 0);
  EXPECT_EQ(e[13].number, 12);
  EXPECT_TRUE(e[13].path.empty());
}

TEST(PortChoices, TheSettingsChooseTheEntry) {
  struct Row {
    int commNum;
    std::string portPath;
    std::string chosen;  // its list text
    std::size_t entries;
  };
  const Row rows[] = {
      {3, "", "COM 3", 12},
      {0, "", "COM 1", 12},    // below 1 is taken as 1
      {12, "", "COM 12", 13},  // a number beyond the list gets an entry
      {3, kFtdiById, "ttyUSB0 — FT232R USB UART (A50285BI)", 12},
      {3, "/dev/ttyACM0", "ttyACM0 — Arduino (www.arduino.cc)", 12},
      // Stored by device before udev made the link: the same line.
      {3, "/dev/ttyUSB0", "ttyUSB0 — FT232R USB UART (A50285BI)", 12},
      {3, "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0", "usb-Prolific_PL2303-if00-port0 — отключён",
       13},
  };
  for (const Row& row : rows) {
    PortChoices choices({arduino(), ftdi()}, fixedDevice);
    choices.chooseStored(row.commNum, row.portPath);
    EXPECT_EQ(listText(choices.selected()), row.chosen) << row.commNum << " " << row.portPath;
    EXPECT_EQ(choices.entries().size(), row.entries) << row.commNum << " " << row.portPath;
  }
}

TEST(PortChoices, TheChosenAdapterStaysChosenThroughAReplug) {
  PortChoices choices({arduino(), ftdi()}, fixedDevice);
  ASSERT_TRUE(choices.choose(11));
  ASSERT_EQ(choices.selected().path, kFtdiById);

  // Pulled, together with the line listed before it: still the choice, and
  // said to be away, not replaced by whatever now stands at its place.
  choices.refresh({});
  EXPECT_EQ(choices.entries().size(), 11u);
  EXPECT_EQ(choices.selectedIndex(), 10u);
  EXPECT_EQ(choices.selected().path, kFtdiById);
  EXPECT_FALSE(choices.selected().present);
  EXPECT_EQ(listText(choices.selected()), "ttyUSB0 — FT232R USB UART (A50285BI) — отключён");

  // Back under another number: the same adapter, present again.
  choices.refresh({arduino(), ftdi("/dev/ttyUSB1")});
  EXPECT_EQ(choices.entries().size(), 12u);
  EXPECT_EQ(choices.selectedIndex(), 11u);
  EXPECT_TRUE(choices.selected().present);
  EXPECT_EQ(listText(choices.selected()), "ttyUSB1 — FT232R USB UART (A50285BI)");
  EXPECT_EQ(choices.selected().device, "/dev/ttyUSB1");

  // A COM entry is not moved by adapters coming and going.
  ASSERT_TRUE(choices.choose(4));
  choices.refresh({});
  EXPECT_EQ(listText(choices.selected()), "COM 5");
  EXPECT_EQ(choices.entries().size(), 10u);
  EXPECT_FALSE(choices.choose(10));
}

TEST(PortChoices, AComPortBeyondTheTenThatGoesAwayIsSaidToBeAway) {
  PortChoices choices({line("COM12")}, fixedDevice);
  choices.chooseStored(12, "");
  ASSERT_EQ(choices.selectedIndex(), 10u);
  choices.refresh({});
  EXPECT_EQ(listText(choices.selected()), "COM 12 — отключён");
  EXPECT_EQ(choices.selected().number, 12);
}
