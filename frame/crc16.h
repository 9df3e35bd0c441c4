#pragma once
#include <cstdint>

namespace proshivon {

// Frame check sequence of every request and reply: polynomial 0x1021, initial
// value 0, MSB first, no reflection, no final XOR. Sent low byte first.
std::uint16_t crc16(const std::uint8_t* data, std::uint32_t length);

}  // namespace proshivon
