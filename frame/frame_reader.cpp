#include "frame/frame_reader.h"

namespace proshivon {

void FrameReader::reset() {
  held_.clear();
  inFrame_ = false;
  leadingFlags_ = 0;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes, const Sink& sink) {
  // Hands a piece on; false when the sink wants no more of this chunk.
  auto give = [&](FramePiece::Kind kind, std::size_t frameFrom) {
    const std::span<const std::uint8_t> raw(held_);
    return sink({kind, raw, raw.subspan(frameFrom)});
  };
  for (const std::uint8_t b : bytes) {
    if (!inFrame_) {
      if (b == kFlag) {
        if (!held_.empty() && !give(FramePiece::Kind::Stray, 0)) return reset();
        held_.clear();
        inFrame_ = true;
        leadingFlags_ = 0;
      }
      if (inFrame_) ++leadingFlags_;
      held_.push_back(b);
      continue;
    }
    held_.push_back(b);
    if (b == kFlag) {
      // Flags with nothing between them only open the frame again.
      if (leadingFlags_ + 1 == held_.size()) {
        ++leadingFlags_;
        continue;
      }
      if (!give(FramePiece::Kind::Frame, leadingFlags_ - 1)) return reset();
      held_.clear();
      inFrame_ = shared_;
      leadingFlags_ = 0;
      if (shared_) {
        held_.push_back(kFlag);
        leadingFlags_ = 1;
      }
    } else if (held_.size() >= kFrameBufferSize) {
      // No room left for a closing flag in the port's buffer.
      const bool more = give(FramePiece::Kind::Overlong, 0);
      reset();
      if (!more) return;
    }
  }
  if (!inFrame_ && !held_.empty()) {
    give(FramePiece::Kind::Stray, 0);
    held_.clear();
  }
}

}  // namespace proshivon
