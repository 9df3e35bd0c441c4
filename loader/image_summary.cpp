#include "loader/image_summary.h"

#include <algorithm>
#include <bit>
#include <span>
#include <vector>

#include "frame/crc16.h"
#include "frame/frame_codec.h"
#include "frame/protocol_codes.h"
#include "image/memory_map.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"
#include "util/sha256.h"

namespace proshivon {

namespace {

// Every load opens the port at this rate for identification and parameters.
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// Counts the wire bytes of exchanges whose requests come from the real
// builders, so that the figure follows any change of the packet layout.
class WireCount {
 public:
  // Room for the largest request (or the identification reply) stuffed throughout.
  explicit WireCount(std::uint32_t sectorSize)
      : request_(2 * (std::max<std::uint32_t>(sectorSize, kCardSize) + 8)), reply_(request_.size()) {}

  std::uint8_t* request() { return request_.data(); }

  // The request built in request() and the device's positive reply with
  // `payload`: both stuffed as they cross the line. The reply echoes the
  // request's command and address and carries its FCS low byte first (the
  // order changes no length).
  std::uint64_t exchange(std::uint32_t requestLength, std::span<const std::uint8_t> payload = {}) {
    std::uint32_t n = 0;
    reply_[n++] = kFlag;
    reply_[n++] = StatusOk;
    for (int i = 1; i <= 3; ++i) reply_[n++] = request_[i];
    std::copy(payload.begin(), payload.end(), reply_.begin() + n);
    n += static_cast<std::uint32_t>(payload.size());
    const std::uint16_t fcs = crc16(reply_.data() + 1, n - 1);
    reply_[n++] = static_cast<std::uint8_t>(fcs & 0xFF);
    reply_[n++] = static_cast<std::uint8_t>(fcs >> 8);
    reply_[n++] = kFlag;

    const auto capacity = static_cast<std::uint32_t>(request_.size());
    return stuffFrame(request_.data(), requestLength, capacity) + stuffFrame(reply_.data(), n, capacity);
  }

 private:
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> reply_;
};

}  // namespace

ImageSummary summarizeImage(const MemoryMap& map, bool fullBlankSectors) {
  ImageSummary s;
  s.firstAddress = map.firstAddress;
  s.lastAddress = map.lastAddress;
  s.sectorSize = map.sectorSize;
  s.imageBytes = map.lastAddress - map.firstAddress + 1;
  s.sectors = s.imageBytes / map.sectorSize;
  const std::span<const std::uint8_t> range(map.image.data() + map.firstAddress, s.imageBytes);
  s.sha256 = sha256Hex(range);

  // The card as far as a load depends on it: the sector size and whether
  // blank sectors go out in full.
  LoadState state;
  state.cardArea[kCardSectorSizeLog2] = static_cast<std::uint8_t>(std::countr_zero(map.sectorSize));
  state.cardArea[kCardFeatures] = fullBlankSectors ? kFeatureFullBlankSectors : 0;

  WireCount wire(map.sectorSize);
  std::uint64_t slowBytes = wire.exchange(buildIdentifyRequest(wire.request()),
                                          std::span<const std::uint8_t>(state.cardArea.data(), kCardSize));
  slowBytes += wire.exchange(buildParametersRequest(state, wire.request()));

  std::uint64_t fastBytes = 0;
  for (std::uint32_t i = 0; i < s.sectors; ++i) {
    const std::uint32_t address = map.firstAddress + i * map.sectorSize;
    const std::uint8_t* data = map.image.data() + address;
    if (std::all_of(data, data + map.sectorSize, [](std::uint8_t b) { return b == 0xFF; })) ++s.blankSectors;
    // The same 16-bit sector number as the loader sends.
    const auto sector = static_cast<std::uint16_t>(address / map.sectorSize);
    fastBytes += wire.exchange(buildSectorRequest(state, sector, data, wire.request()));
  }
  fastBytes += wire.exchange(buildEndLoadRequest(wire.request()));

  s.expectedSeconds = static_cast<double>(slowBytes) * kBitsPerByte / kIdentifyRate +
                      static_cast<double>(fastBytes) * kBitsPerByte / kDefaultRate;
  return s;
}

}  // namespace proshivon
