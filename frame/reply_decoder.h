#pragma once
#include <cstdint>
#include <span>

#include "frame/frame_codec.h"
#include "frame/frame_reader.h"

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

// Checks an unescaped request frame (flags included): flag, command, address
// (2), payload, FCS low byte first, flag.
FrameCheck checkRequest(const std::uint8_t* frame, std::uint32_t length);

// Finds the reply to the request last sent in a stream of received bytes, fed
// in spans as the line delivers them: the first frame whose header is a
// reply's (a reply status, then the request's command and address echoed).
// Frames that are not it (noise, a late reply to another request) are
// passed over; their closing flag may open it.
class ReplyDecoder {
 public:
  // The escaped bytes 1..3 of the request just sent (command, address);
  // a reply must echo them.
  void expect(const std::uint8_t echo[3]);
  // Drops a partly received frame.
  void reset() { reader_.reset(); }

  // True when the bytes completed a reply; it is then frame()/length(),
  // unescaped. Bytes after its closing flag in the same span are dropped.
  bool feed(std::span<const std::uint8_t> bytes);

  const std::uint8_t* frame() const { return buffer_; }
  std::uint32_t length() const { return length_; }
  std::uint32_t pending() const { return static_cast<std::uint32_t>(reader_.pending().size()); }

 private:
  FrameReader reader_{FrameReader::Flags::Shared};
  std::uint8_t buffer_[kFrameBufferSize] = {};
  std::uint32_t length_ = 0;
  std::uint8_t echo_[3] = {};
};

}  // namespace proshivon
