// The summary of an image: its used range, its digest and the line time of a
// load, worked out by hand and counted by the simulated device.
#include "loader/image_summary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "image/hex_reader.h"
#include "image/memory_map.h"
#include "link/serial_port.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/port_reporter.h"
#include "sim/sim_device.h"
#include "support/hex_builder.h"
#include "support/recording_display.h"
#include "util/sha256.h"

using namespace proshivon;
using namespace std::chrono_literals;

namespace {

MemoryMap mapOf(const std::vector<std::uint8_t>& image, std::uint32_t sectorSize) {
  MemoryMap map(sectorSize);
  const HexError error = parseHex(test::hexText(image), map);
  EXPECT_FALSE(error) << static_cast<int>(error.fault);
  return map;
}

// 256-byte sectors: sector 0 holds 0x00..0xFF (0x7D and 0x7E among them),
// sector 1 is blank, sector 2 holds 0x7E at 0x0280 and 0xFF around it.
std::vector<std::uint8_t> threeSectors() {
  std::vector<std::uint8_t> image(kMemorySize, 0xFF);
  for (int i = 0; i < 256; ++i) image[i] = static_cast<std::uint8_t>(i);
  image[0x0280] = 0x7E;
  return image;
}

double lineSeconds(int bytesAt1200, int bytesAt9600) {
  return bytesAt1200 * 10.0 / 1200 + bytesAt9600 * 10.0 / 9600;
}

}  // namespace

TEST(ImageSummary, DescribesTheUsedRangeWithItsBlankSector) {
  const MemoryMap map = mapOf(threeSectors(), 256);
  // The digest of the range built by hand, not taken from the map.
  std::vector<std::uint8_t> range;
  for (int i = 0; i < 256; ++i) range.push_back(static_cast<std::uint8_t>(i));
  range.insert(range.end(), 256 + 0x80, 0xFF);
  range.push_back(0x7E);
  range.insert(range.end(), 0x7F, 0xFF);
  ASSERT_EQ(range.size(), 0x300u);

  for (const bool fullBlankSectors : {false, true}) {
    const ImageSummary s = summarizeImage(map, fullBlankSectors);
    EXPECT_EQ(s.firstAddress, 0x0000u);
    EXPECT_EQ(s.lastAddress, 0x02FFu);
    EXPECT_EQ(s.sectorSize, 256u);
    EXPECT_EQ(s.sectors, 3u);
    EXPECT_EQ(s.blankSectors, 1u) << "a blank sector is blank however it is sent";
    EXPECT_EQ(s.imageBytes, 0x300u);
    EXPECT_EQ(s.sha256, sha256Hex(range));
  }
}

TEST(ImageSummary, ARangeAwayFromZeroIsHashedFromItsFirstByte) {
  std::vector<std::uint8_t> image(kMemorySize, 0xFF);
  image[0x7E00] = 0x00;
  const ImageSummary s = summarizeImage(mapOf(image, 256));
  EXPECT_EQ(s.firstAddress, 0x7E00u);
  EXPECT_EQ(s.lastAddress, 0x7EFFu);
  EXPECT_EQ(s.sectors, 1u);
  EXPECT_EQ(s.blankSectors, 0u);
  std::vector<std::uint8_t> range(256, 0xFF);
  range[0] = 0x00;
  EXPECT_EQ(s.sha256, sha256Hex(range));
}

// Wire bytes, stuffed, of every load below at 1200 bit/s: identification
// request 7, its reply 41 (flag, status, 3 echo bytes, 33-byte card, FCS,
// flag; card zero but for 8 at byte 5 and the feature bit, no FCS byte needs
// escaping), parameters request 14 and reply 8: 70 bytes.
// At 9600 bit/s, every reply 8 unless its address needs an escape:
// - three sectors, blank one short: sector 0 263 + 2 escapes (0x7D, 0x7E)
//   = 265, blank sector 11, sector 2 263 + 1 (0x7E) = 264, end of load 7,
//   replies 4 × 8: 265 + 11 + 264 + 7 + 32 = 579 bytes, 1.1865 s.
// - the same with full blank sectors: the blank one goes out as 263 (its FCS
//   BA 27 needs no escape): 265 + 263 + 264 + 7 + 32 = 831 bytes, 1.4490 s.
// - one sector numbered 0x7E (address 0x7E00, a 0x00 and 255 × 0xFF): the
//   request's address byte is escaped, 263 + 1 = 264, and so is its echo in
//   the reply, 9; end of load 7 + 8: 264 + 9 + 15 = 288 bytes, 0.8833 s.
// Every FCS of these frames was checked to hold no 0x7D or 0x7E.
TEST(ImageSummary, ExpectedSecondsCountEveryStuffedByteAtItsRate) {
  std::vector<std::uint8_t> sector7E(kMemorySize, 0xFF);
  sector7E[0x7E00] = 0x00;
  const struct {
    const char* name;
    std::vector<std::uint8_t> image;
    bool fullBlankSectors;
    int bytesAt9600;
  } rows[] = {
      {"blank sector sent short", threeSectors(), false, 579},
      {"blank sector sent in full", threeSectors(), true, 831},
      {"sector number 0x7E", sector7E, false, 288},
  };
  for (const auto& row : rows) {
    const ImageSummary s = summarizeImage(mapOf(row.image, 256), row.fullBlankSectors);
    EXPECT_NEAR(s.expectedSeconds, lineSeconds(70, row.bytesAt9600), 1e-9) << row.name;
  }
}

// The simulated device counts every byte that crosses the line at its rate:
// a real load with no faults must take the line time the summary foresees.
TEST(ImageSummary, ExpectedSecondsAreWhatTheSimulatedDeviceCounts) {
  // One file per process: builds of other configurations may run this test at the same time.
  const std::string path =
      ::testing::TempDir() + "proshivon_image_summary_" + std::to_string(::getpid()) + ".hex";
  // 4 KiB with flag and escape bytes throughout and a blank 256-byte run.
  const std::vector<std::uint8_t> image = test::demoImage();
  std::ofstream(path, std::ios::binary) << test::hexText(image);

  const struct {
    std::uint8_t sectorSizeLog2;
    bool fullBlankSectors;
  } rows[] = {{8, false}, {8, true}, {10, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << (1u << row.sectorSizeLog2) << "-byte sectors"
                                    << (row.fullBlankSectors ? ", full blank sectors" : ""));
    sim::SimOptions options;
    options.version = {0, 0, 0, 0};  // the card the summary assumes
    options.sectorSizeLog2 = row.sectorSizeLog2;
    options.features = row.fullBlankSectors ? 0x01 : 0x00;
    sim::SimDevice device(options);
    std::string error;
    ASSERT_TRUE(device.start(error)) << error;

    test::RecordingDisplay display;
    PortReporter reporter(display);
    SerialPort port;
    port.setListener(&reporter);
    LoadState state;
    state.hexFilePath = path;
    {
      LoadController controller(state, port, display);
      controller.setPortPath(device.slavePath());
      ASSERT_TRUE(controller.start());
      ASSERT_TRUE(controller.waitFinished(60s));
      ASSERT_TRUE(controller.lastResult().ok());
    }
    port.close();
    port.setListener(nullptr);
    // The device counts a reply once it is written, which may be after the
    // loader has it: stopping the device's thread settles the count.
    device.stop();

    const MemoryMap map = mapOf(image, 1u << row.sectorSizeLog2);
    EXPECT_NEAR(summarizeImage(map, row.fullBlankSectors).expectedSeconds, device.stats().lineSeconds, 1e-9);
  }
  std::remove(path.c_str());
}
