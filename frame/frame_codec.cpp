#include "frame/frame_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>


namespace proshivon {

std::uint32_t stuffFrame(std::uint8_t* buf, std::uint32_t length, std::uint32_t capacity) {
  if (length < 2) return 0;
  std::vector<std::uint8_t> out;
  out.reserve(2 * length);
  out.push_back(kFlag);
  for (std::uint32_t i = 1; i + 1 < length; ++i) {
    const std::uint8_t b = buf[i];
    if (b == kEscape || b == kFlag) {
      out.push_back(kEscape);
      out.push_back(static_cast<std::uint8_t>(b ^ 0x20));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kFlag);
  if (out.size() > capacity) return 0;
  std::memcpy(buf, out.data(), out.size());
  return static_cast<std::uint32_t>(out.size());
}

std::uint32_t unstuffFrame(std::uint8_t* buf, std::uint32_t length) {
  length = std::min(length, kFrameBufferSize);
  if (length < 2) return length;
  // In place: the write position never passes the read position.
  std::uint32_t w = 1;
  for (std::uint32_t i = 1; i + 1 < length; ++i) {
    std::uint8_t b = buf[i];
    if (b == kEscape || b == kFlag) {
      // An escape right before the closing flag takes the flag as its partner
      // (0x7E ^ 0x20) and ends the body.
      b = static_cast<std::uint8_t>(buf[i + 1] ^ 0x20);
      ++i;
    }
    buf[w++] = b;
  }
  buf[0] = kFlag;
  buf[w++] = kFlag;
  return w;
}

}  // namespace proshivon
