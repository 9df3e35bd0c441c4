// The HEX parser on arbitrary text, straight from memory: no crash, no read
// outside the text or the map, and a used range of whole sectors.
#include <string_view>

#include "image/hex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the sector size, the rest is the file.
  const std::uint32_t sectorSize = size ? 1u << (data[0] % 12) : 256;
  const std::string_view text(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  proshivon::MemoryMap map(sectorSize);
  if (!proshivon::parseHex(text, map)) {
    if (map.firstAddress > map.lastAddress || map.lastAddress >= proshivon::kMemorySize ||
        map.firstAddress % sectorSize != 0 || (map.lastAddress + 1) % sectorSize != 0)
      __builtin_trap();
  }
  return 0;
}
