#include "frame/frame_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame/protocol_codes.h"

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

namespace {

// Do the first `available` bytes at p agree with the start of the awaited reply?
bool headerMatches(const std::uint8_t* p, std::uint32_t available, const std::uint8_t echo[3]) {
  const std::uint32_t n = std::min(available, kReplyHeaderLength);
  if (n >= 1 && p[0] != kFlag) return false;
  if (n >= 2 && !isReplyStatus(p[1])) return false;
  for (std::uint32_t k = 2; k < n; ++k) {
    if (p[k] != echo[k - 2]) return false;
  }
  return true;
}

}  // namespace

FindResult findFrame(std::uint8_t* rx, std::uint32_t& pendingLength, std::uint32_t newCount,
                     const std::uint8_t echo[3]) {
  const std::uint32_t held = std::min(pendingLength, kFrameBufferSize);
  newCount = std::min(newCount, kFrameBufferSize - held);
  const std::uint32_t total = held + newCount;
  std::uint32_t searchFrom = held;
  std::uint32_t end = total;

  if (held < kReplyHeaderLength) {
    // No header recognised yet: the held bytes (a header's beginning) and the
    // new ones are searched together.
    std::uint32_t i = 0;
    for (; i < total; ++i) {
      if (rx[i] == kFlag && headerMatches(rx + i, total - i, echo)) break;
    }
    if (i == total) {
      pendingLength = 0;
      return {};
    }
    if (i > 0) std::memmove(rx, rx + i, total - i);
    const std::uint32_t kept = total - i;
    if (kept < kReplyHeaderLength) {
      pendingLength = kept;
      return {};
    }
    searchFrom = kReplyHeaderLength;
    end = kept;
  }

  for (std::uint32_t p = searchFrom; p < end; ++p) {
    if (rx[p] == kFlag) {
      pendingLength = 0;
      return {true, p + 1};
    }
  }
  pendingLength = end;
  if (pendingLength >= kFrameBufferSize) {
    // The frame filled the whole buffer without a closing flag: abandon it.
    pendingLength = 0;
  }
  return {};
}

}  // namespace proshivon
