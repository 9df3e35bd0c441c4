#include "frame/reply_decoder.h"

#include <algorithm>
#include <cstring>

#include "frame/crc16.h"

namespace proshivon {

FrameCheck checkReply(const std::uint8_t* frame, std::uint32_t length) {
  // Flag, status, command, address (2), FCS (2), flag.
  if (length < 8) return FrameCheck::TooShort;
  const std::uint16_t fcs = crc16(frame + 1, length - 4);
  const std::uint8_t a = frame[length - 3], b = frame[length - 2];
  const std::uint8_t lo = static_cast<std::uint8_t>(fcs & 0xFF), hi = static_cast<std::uint8_t>(fcs >> 8);
  return (a == lo && b == hi) || (a == hi && b == lo) ? FrameCheck::Good : FrameCheck::Damaged;
}

void ReplyDecoder::expect(const std::uint8_t echo[3]) {
  std::memcpy(echo_, echo, 3);
}

bool ReplyDecoder::feed(std::span<const std::uint8_t> bytes) {
  bool complete = false;
  while (!bytes.empty()) {
    // Never more than the room left behind a partly received frame.
    const std::uint32_t room = kFrameBufferSize - pending_;
    const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), room));
    std::memcpy(buffer_ + pending_, bytes.data(), take);
    bytes = bytes.subspan(take);
    const FindResult r = findFrame(buffer_, pending_, take, echo_);
    if (r.complete) {
      length_ = unstuffFrame(buffer_, r.length);
      complete = true;
      break;
    }
  }
  return complete;
}

}  // namespace proshivon
