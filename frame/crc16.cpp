#include "frame/crc16.h"

namespace proshivon {

std::uint16_t crc16(const std::uint8_t* data, std::uint32_t length) {
  // Bitwise on purpose: frames are at most ~1.5 KB, a table buys nothing.
  std::uint16_t crc = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

}  // namespace proshivon
