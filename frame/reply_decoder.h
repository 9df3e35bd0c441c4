#pragma once
#include <cstdint>
#include <span>

#include "frame/frame_codec.h"

namespace proshivon {

// How a complete reply frame passed its check.
enum class FrameCheck {
  Good,      // its FCS matches, in either byte order
  Damaged,   // its FCS matches in neither order
  TooShort,  // the frame closed before it could hold an FCS
};

// Checks an unescaped reply frame (flags included). The device's FCS byte
// order is not pinned down, so both are accepted; a reply that matches
// neither is damaged.
FrameCheck checkReply(const std::uint8_t* frame, std::uint32_t length);

// Finds the reply to the request last sent in a stream of received bytes, fed
// in spans as the line delivers them. Owns its 4096-byte buffer: a frame that
// arrives over several reads is kept between feeds.
class ReplyDecoder {
 public:
  // The escaped bytes 1..3 of the request just sent (command, address);
  // a reply must echo them.
  void expect(const std::uint8_t echo[3]);
  // Drops a partly received frame.
  void reset() { pending_ = 0; }

  // True when the bytes completed a reply; it is then frame()/length(),
  // unescaped. Bytes after its closing flag in the same span are dropped.
  bool feed(std::span<const std::uint8_t> bytes);

  const std::uint8_t* frame() const { return buffer_; }
  std::uint32_t length() const { return length_; }
  std::uint32_t pending() const { return pending_; }

 private:
  std::uint8_t buffer_[kFrameBufferSize] = {};
  std::uint32_t pending_ = 0;
  std::uint32_t length_ = 0;
  std::uint8_t echo_[3] = {};
};

}  // namespace proshivon
