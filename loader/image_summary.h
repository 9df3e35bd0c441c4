#pragma once
#include <cstdint>
#include <string>

namespace proshivon {

struct MemoryMap;

// What a load of a map would send, worked out without a device.
struct ImageSummary {
  std::uint32_t firstAddress = 0;
  std::uint32_t lastAddress = 0;  // inclusive, the last byte of a sector
  std::uint32_t sectorSize = 0;
  std::uint32_t sectors = 0;
  std::uint32_t blankSectors = 0;  // all 0xFF, whether sent short or in full
  std::uint32_t imageBytes = 0;    // lastAddress - firstAddress + 1
  std::string sha256;              // of the image bytes firstAddress..lastAddress, lower-case hex
  // The line time of a whole load with no retries, 10 bits per byte, both
  // directions: identification and parameters at 1200 bit/s, the sectors
  // and the end of load at 9600 bit/s. The device's card is not known here:
  // its bytes but the sector size and the feature bit are taken as 0, so a
  // real card may cost an escape or two more or less (8.3 ms each).
  double expectedSeconds = 0;
};

// `map` as the HEX reader leaves it after a good read: a usable sector size
// and a used range of whole sectors. `fullBlankSectors` is the card's feature
// bit: blank sectors then go out as full write requests.
ImageSummary summarizeImage(const MemoryMap& map, bool fullBlankSectors = false);

}  // namespace proshivon
