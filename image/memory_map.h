#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace proshivon {

inline constexpr std::uint32_t kMemorySize = 0x40000;

// Image of the device's memory, 0xFF where the file sets nothing, with the used
// range of whole sectors (lastAddress inclusive).
struct MemoryMap {
  explicit MemoryMap(std::uint32_t sectorSize_) : image(kMemorySize, 0xFF), sectorSize(sectorSize_) {}

  std::vector<std::uint8_t> image;
  std::uint32_t sectorSize;
  std::uint32_t firstAddress = 0;
  std::uint32_t lastAddress = kMemorySize - 1;
  // The 256-byte blocks that parseHex, the only writer of `image`, has
  // written since it last refilled the map; all other bytes are 0xFF. A parse
  // refills just these, so a map reused for many parses costs what the texts
  // wrote, not the whole memory.
  static constexpr std::uint32_t kBlockSize = 256;
  std::array<std::uint64_t, kMemorySize / kBlockSize / 64> writtenBlocks{};
  // One bit per byte set, while parseHex looks for overlapping records; kept,
  // and cleared over the written blocks only, for the same reason.
  std::vector<std::uint64_t> setBits;
};

// True for a power of two in 1..kMemorySize.
inline bool isUsableSectorSize(std::uint32_t size) {
  return size != 0 && size <= kMemorySize && (size & (size - 1)) == 0;
}

}  // namespace proshivon
