// The HEX parser on arbitrary text, straight from memory: no crash, no read
// outside the text or the map, a used range of whole sectors, and an overlap
// told with its two lines in file order.
#include <string_view>

#include "image/hex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One map for every input: the parse refills only what the input before
  // wrote, so an input costs about its own length, not the whole memory.
  static proshivon::MemoryMap map(256);
  // The first byte picks the sector size, the rest is the file.
  map.sectorSize = size ? 1u << (data[0] % 12) : 256;
  const std::string_view text(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  proshivon::HexOverlap overlap;
  if (!proshivon::parseHex(text, map, nullptr, &overlap)) {
    if (map.firstAddress > map.lastAddress || map.lastAddress >= proshivon::kMemorySize ||
        map.firstAddress % map.sectorSize != 0 || (map.lastAddress + 1) % map.sectorSize != 0)
      __builtin_trap();
  }
  if (overlap && (overlap.firstLine == 0 || overlap.firstLine >= overlap.secondLine ||
                  overlap.address >= proshivon::kMemorySize))
    __builtin_trap();
  return 0;
}
