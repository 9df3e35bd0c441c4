#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "image/memory_map.h"
#include "link/event.h"
#include "loader/load_step.h"

namespace proshivon {

// Checksum kind offered by the device and announced back; never computed here.
enum class ChecksumKind : std::uint8_t { Crc16 = 0, Crc32 = 1, CrcSum = 2, Fcs = 3 };

inline constexpr std::size_t kCardAreaSize = 37;
inline constexpr std::size_t kCardSize = 33;

// The working values of a load, shared by the window (or command line) and the
// load controller's worker. The flags are written by one thread and read by
// another; the stop event wakes a worker waiting for a reply.
struct LoadState {
  std::string hexFilePath;
  // The image when it was read and parsed before the run (every port's run
  // shares it); the run then neither reads nor parses the file. Parsed at
  // sector size 1, so its range is the bytes the file sets.
  std::shared_ptr<const MemoryMap> image;
  std::atomic<bool> loadRunning{false};
  std::atomic<bool> stopRequested{false};
  Event stopEvent{Event::Reset::Automatic};
  std::atomic<int> selectedPort{1};  // the window may change it during a run
  int currentBaud = 1200;
  LoadStep loadStep = LoadStep::Identify;
  std::uint32_t sectorSize = 256;
  bool fullBlankSectors = false;
  ChecksumKind checksumKind = ChecksumKind::Crc16;
  std::array<std::uint8_t, kCardAreaSize> cardArea{};
};

}  // namespace proshivon
