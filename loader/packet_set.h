#pragma once
#include <cstdint>
#include <string>

#include "frame/protocol_codes.h"
#include "loader/load_state.h"

namespace proshivon {

class Display;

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
// The card's loader version, "0102.00.07", and the window's line that shows it.
std::string loaderVersion(const std::uint8_t* card);
std::string loaderVersionText(const std::uint8_t* card);

// The step's reply parser. `reply` is the unescaped reply frame (flags
// included), `request` the unescaped request it answers; both are compared
// byte for byte.
bool parseReply(LoadState& state, Display& display, const std::uint8_t* reply, std::uint32_t replyLength,
                const std::uint8_t* request);

enum class Verdict { Retry, GiveUp };
struct Negative {
  Verdict verdict;
  const char* text;
};
Negative classifyNegative(LoadStep step, std::uint8_t status);

// Refusals of a device or image that the packet set cannot carry; empty when fine.
std::string checkCardSectorSize(const LoadState& state);
std::string checkSectorNumbers(std::uint32_t lastAddress, std::uint32_t sectorSize);

}  // namespace proshivon
