#pragma once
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
  // Bytes outside [writtenBegin, writtenEnd) are 0xFF. parseHex, the only
  // writer of `image`, refills just this range, so a map reused for many parses
  // costs what the files wrote, not the whole memory.
  std::uint32_t writtenBegin = kMemorySize;
  std::uint32_t writtenEnd = 0;
  // One bit per byte set, while parseHex looks for overlapping records; kept,
  // and cleared over the written range only, for the same reason.
  std::vector<std::uint64_t> setBits;
};

// True for a power of two in 1..kMemorySize.
inline bool isUsableSectorSize(std::uint32_t size) {
  return size != 0 && size <= kMemorySize && (size & (size - 1)) == 0;
}

}  // namespace proshivon
