#pragma once
#include <cstdint>
#include <string>

#include "frame/protocol_codes.h"
#include "loader/load_state.h"

namespace proshivon {

class LoadEvents;

// Packet buffers hold 1500 data bytes: sectors up to 1024 bytes fit.
inline constexpr std::uint32_t kMaxSectorSize = 1024;
inline constexpr std::uint32_t kSectorBufferSize = 1500;
inline constexpr std::uint32_t kMaxRequestLength = kSectorBufferSize + 7;

// Byte offsets in the identification card.
inline constexpr std::size_t kCardSectorSizeLog2 = 5;
inline constexpr std::size_t kCardFeatures = 7;
inline constexpr std::uint8_t kFeatureFullBlankSectors = 0x01;

// Each builder writes the unescaped request into buf and returns its length.
std::uint32_t buildIdentifyRequest(std::uint8_t* buf);
// Also sets sectorSize, fullBlankSectors and checksumKind from the stored card.
// `baudCode` is the line rate asked for the load (kRateOfCode).
std::uint32_t buildParametersRequest(LoadState& state, std::uint8_t* buf, std::uint8_t baudCode = kBaudCode9600);
// CmdBlankSector for an all-0xFF sector unless the card asks for full blank
// sectors; CmdWriteSector otherwise. `data` holds state.sectorSize bytes.
std::uint32_t buildSectorRequest(const LoadState& state, std::uint16_t sector, const std::uint8_t* data,
                                 std::uint8_t* buf);
std::uint32_t buildEndLoadRequest(std::uint8_t* buf);

ChecksumKind chooseChecksumKind(std::uint8_t features);
const char* checksumKindName(ChecksumKind kind);
// The card's loader version, "0102.00.07".
std::string loaderVersion(const std::uint8_t* card);

// The step's reply parser. `reply` is the unescaped reply frame (flags
// included), `request` the unescaped request it answers; both are compared
// byte for byte. Reports an identification reply that cannot be used, and the
// card of one that can.
bool parseReply(LoadState& state, LoadEvents& events, const std::uint8_t* reply, std::uint32_t replyLength,
                const std::uint8_t* request);

// Whether a negative reply is sent again or ends the step.
enum class Verdict { Retry, GiveUp };
Verdict classifyNegative(LoadStep step, std::uint8_t status);

// Whether the packet set can carry the card's sector size, and the image's
// sector numbers.
bool cardSectorSizeFits(const LoadState& state);
bool sectorNumbersFit(std::uint32_t lastAddress, std::uint32_t sectorSize);

}  // namespace proshivon
