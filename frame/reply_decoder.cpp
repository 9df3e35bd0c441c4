/*
 * Checks reply and request frames against their FCS and picks the awaited reply out of a byte
 * stream. ReplyDecoder::feed passes bytes to a shared-flag FrameReader and keeps the first frame
 * whose status is a reply status and whose next three bytes match the echo set by expect(). That
 * frame is unescaped into the decoder's own buffer, so expect() must come before feeding for each
 * request.
 */
#include "frame/reply_decoder.h"

#include <cstring>

#include "frame/crc16.h"
#include "frame/protocol_codes.h"

namespace proshivon {

FrameCheck checkReply(const std::uint8_t* frame, std::uint32_t length) {
  // Flag, status, command, address (2), FCS (2), flag.
  if (length < 8) return FrameCheck::TooShort;
  // The FCS covers everything between the opening flag and the two FCS bytes; for an 8-byte frame
  // that is crc16 over bytes 1 to 4.
  const std::uint16_t fcs = crc16(frame + 1, length - 4);
  const std::uint8_t a = frame[length - 3], b = frame[length - 2];
  const std::uint8_t lo = static_cast<std::uint8_t>(fcs & 0xFF), hi = static_cast<std::uint8_t>(fcs >> 8);
  return (a == lo && b == hi) || (a == hi && b == lo) ? FrameCheck::Good : FrameCheck::Damaged;
}

FrameCheck checkRequest(const std::uint8_t* frame, std::uint32_t length) {
  if (length < 7) return FrameCheck::TooShort;
  const std::uint16_t fcs = crc16(frame + 1, length - 4);
  return frame[length - 3] == (fcs & 0xFF) && frame[length - 2] == fcs >> 8 ? FrameCheck::Good
                                                                            : FrameCheck::Damaged;
}

void ReplyDecoder::expect(const std::uint8_t echo[3]) {
  std::memcpy(echo_, echo, 3);
}

bool ReplyDecoder::feed(std::span<const std::uint8_t> bytes) {
  bool complete = false;
  reader_.feed(bytes, [&](const FramePiece& piece) {
    const auto f = piece.frame;
    // Flag, status, command and address echoed (escaped, as sent), ..., flag.
    if (piece.kind != FramePiece::Kind::Frame || f.size() < kReplyHeaderLength + 1 || !isReplyStatus(f[1]) ||
        std::memcmp(f.data() + 2, echo_, 3) != 0)
      return true;
    std::memcpy(buffer_, f.data(), f.size());
    length_ = unstuffFrame(buffer_, static_cast<std::uint32_t>(f.size()));
    complete = true;
    return false;
  });
  return complete;
}

}  // namespace proshivon
