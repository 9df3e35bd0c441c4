/*
 * Builds the loader's unescaped request frames and checks its replies. The identification reply's
 * card goes into the load state. buildParametersRequest derives sector size, blank handling and
 * checksum kind from that card, and buildSectorRequest reads them back, so identify, parameters
 * and sectors must run in that order. classifyNegative and the fit checks decide what ends a step.
 */
#include "loader/packet_set.h"

#include <algorithm>
#include <cstring>

#include "frame/crc16.h"
#include "frame/frame_codec.h"
#include "loader/load_events.h"
#include "util/format.h"

namespace proshivon {

namespace {

// Flag, command, address (low first), payload, FCS (low first), flag.
std::uint32_t buildRequest(std::uint8_t* buf, std::uint8_t command, std::uint16_t address,
                           const std::uint8_t* payload, std::uint32_t payloadLength) {
  buf[0] = kFlag;
  buf[1] = command;
  buf[2] = static_cast<std::uint8_t>(address & 0xFF);
  buf[3] = static_cast<std::uint8_t>(address >> 8);
  if (payloadLength) std::memcpy(buf + 4, payload, payloadLength);
  // The FCS covers command, address and payload. buf needs payloadLength + 7 bytes, which is 1031
  // for a 1024-byte sector.
  const std::uint16_t fcs = crc16(buf + 1, 3 + payloadLength);
  buf[4 + payloadLength] = static_cast<std::uint8_t>(fcs & 0xFF);
  buf[5 + payloadLength] = static_cast<std::uint8_t>(fcs >> 8);
  buf[6 + payloadLength] = kFlag;
  return payloadLength + 7;
}

}  // namespace

std::uint32_t buildIdentifyRequest(std::uint8_t* buf) {
  return buildRequest(buf, CmdIdentify, 0, nullptr, 0);
}

std::uint32_t buildEndLoadRequest(std::uint8_t* buf) {
  return buildRequest(buf, CmdEndLoad, 0, nullptr, 0);
}

ChecksumKind chooseChecksumKind(std::uint8_t features) {
  for (int bit = 2; bit <= 5; ++bit) {
    // The lowest set bit from 2 to 5 picks the kind as bit − 2. With none of them set, the kind is
    // CRC16.
    if (features & (1u << bit)) return static_cast<ChecksumKind>(bit - 2);
  }
  return ChecksumKind::Crc16;
}

const char* checksumKindName(ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::Crc16:
      return "CRC:16";
    case ChecksumKind::Crc32:
      return "CRC:32";
    case ChecksumKind::CrcSum:
      return "CRC:sum";
    case ChecksumKind::Fcs:
      return "FCS";
  }
  return "CRC:16";
}

std::uint32_t buildParametersRequest(LoadState& state, std::uint8_t* buf, std::uint8_t baudCode) {
  const std::uint8_t log2 = state.cardArea[kCardSectorSizeLog2];
  const std::uint8_t features = state.cardArea[kCardFeatures];
  // A log2 of 32 or more gives 0 rather than an out-of-range shift.
  state.sectorSize = log2 < 32 ? (1u << log2) : 0;
  state.fullBlankSectors = features & kFeatureFullBlankSectors;
  state.checksumKind = chooseChecksumKind(features);
  std::uint8_t payload[7] = {};
  payload[0] = baudCode;
  payload[1] = log2;
  // Sends back the chosen kind's bit, with bit 0 for full blank sectors: features 0x09 pick the
  // kind of bit 3 and send 0x09.
  payload[3] = static_cast<std::uint8_t>((1u << (static_cast<unsigned>(state.checksumKind) + 2)) |
                                         (state.fullBlankSectors ? 1u : 0u));
  return buildRequest(buf, CmdSetParameters, 0, payload, sizeof payload);
}

std::uint32_t buildSectorRequest(const LoadState& state, std::uint16_t sector, const std::uint8_t* data,
                                 std::uint8_t* buf) {
  // An all-0xFF sector goes as an 11-byte CmdBlankSector unless the card asks for full blank
  // sectors.
  const bool blank = std::all_of(data, data + state.sectorSize, [](std::uint8_t b) { return b == 0xFF; });
  if (blank && !(state.cardArea[kCardFeatures] & kFeatureFullBlankSectors)) {
    const std::uint8_t zeros[4] = {};
    return buildRequest(buf, CmdBlankSector, sector, zeros, sizeof zeros);
  }
  return buildRequest(buf, CmdWriteSector, sector, data, state.sectorSize);
}

std::string loaderVersion(const std::uint8_t* card) {
  // Card bytes 07 00 02 01 give "0102.00.07".
  return format("%.2X%.2X.%.2X.%.2X", card[3], card[2], card[1], card[0]);
}

bool parseReply(LoadState& state, LoadEvents& events, const std::uint8_t* reply, std::uint32_t replyLength,
                const std::uint8_t* request) {
  if (replyLength < 8) return false;  // the reader never hands on less
  const std::uint8_t status = reply[1];
  // After identification, a positive status is all that is checked.
  if (state.loadStep != LoadStep::Identify) return !isNegativeStatus(status);

  // Bytes 2 and 3 must echo the request's command and low address byte.
  if (reply[2] != request[1] || reply[3] != request[2]) {
    events.problem({Problem::BadReply});
    return false;
  }
  if (isNegativeStatus(status)) return false;
  // The card is the payload between the address echo and the FCS, taken from
  // the frame itself, whatever the reads that brought it.
  const std::uint32_t payloadLength = replyLength - 8;
  // Eight bytes are framing (flag, status, three echo bytes, FCS, flag). A shorter card is
  // refused, and a longer one is cut to kCardSize.
  if (payloadLength < kCardSize) {
    events.problem({Problem::BadReply});
    return false;
  }
  state.cardArea.fill(0);
  std::memcpy(state.cardArea.data(), reply + 5, kCardSize);
  events.deviceIdentified(state.cardArea);
  // These stay at their defaults until buildParametersRequest reads the new card.
  state.fullBlankSectors = false;
  state.checksumKind = ChecksumKind::Crc16;
  return true;
}

// Identification always retries and the end of load never does. Parameters and sectors give up on
// StatusRefused, and sectors also on StatusBadAddress.
Verdict classifyNegative(LoadStep step, std::uint8_t status) {
  switch (step) {
    case LoadStep::Identify:
      return Verdict::Retry;
    case LoadStep::SetParameters:
      return status == StatusRefused ? Verdict::GiveUp : Verdict::Retry;
    case LoadStep::WriteSectors:
      return status == StatusRefused || status == StatusBadAddress ? Verdict::GiveUp : Verdict::Retry;
    case LoadStep::EndLoad:
      return Verdict::GiveUp;
  }
  return Verdict::GiveUp;
}

bool cardSectorSizeFits(const LoadState& state) {
  // Log2 10 is 1024 bytes, kMaxSectorSize.
  return state.cardArea[kCardSectorSizeLog2] <= 10;
}

bool sectorNumbersFit(std::uint32_t lastAddress, std::uint32_t sectorSize) {
  // Sector numbers must fit the 16-bit address: with 256-byte sectors, lastAddress may go up to
  // 0xFFFFFF. A zero size passes.
  return sectorSize == 0 || lastAddress / sectorSize <= 0xFFFF;
}

}  // namespace proshivon
