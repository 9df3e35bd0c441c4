// The HEX reader on arbitrary file contents: no crash, no read outside the
// map, the file released on every path.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "image/hex_reader.h"
#include "loader/null_display.h"

using proshivon::NullDisplay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/proshivon_hex_fuzz_" + std::to_string(::getpid()) + ".hex";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  // The first byte picks the sector size, the rest is the file.
  const std::uint32_t sectorSize = size ? 1u << (data[0] % 12) : 256;
  if (size) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  NullDisplay display;
  proshivon::HexReader reader(path, sectorSize, display);
  if (reader.readFile()) {
    const auto& map = reader.map();
    if (map.firstAddress > map.lastAddress || map.lastAddress >= proshivon::kMemorySize ||
        map.firstAddress % sectorSize != 0 || (map.lastAddress + 1) % sectorSize != 0)
      __builtin_trap();
  }
  return 0;
}
