#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "frame/frame_codec.h"

namespace proshivon {

// What the reader cut from the stream.
struct FramePiece {
  enum class Kind {
    Frame,     // `frame`: opening flag, escaped body, closing flag
    Stray,     // bytes outside any frame, given at the end of the chunk they came in
    Overlong,  // a frame that reached kFrameBufferSize bytes without a closing flag
  };
  Kind kind;
  // Every byte it covers as the line carried it; for a frame, the idle flags
  // before its opening flag too.
  std::span<const std::uint8_t> raw;
  // The frame itself: `raw` without the idle flags.
  std::span<const std::uint8_t> frame;
};

// Cuts a stream of bytes into flag-delimited frames, fed in chunks as the
// line delivers them; a frame may span any number of chunks. Pure: no I/O,
// no clock. Flags with nothing between them only open a frame again. A frame
// under way that reaches kFrameBufferSize bytes (the port's buffer) without
// a closing flag is given up, and what follows starts afresh.
class FrameReader {
 public:
  enum class Flags {
    Shared,  // a closing flag opens the next frame too, as a receiver that
             // must not miss a frame after noise reads it
    Own,     // a frame opens only at a flag after a closed one; bytes between
             // are stray, as a record of what the line carried shows them
  };
  explicit FrameReader(Flags flags) : shared_(flags == Flags::Shared) {}

  // Returns false to stop: the rest of the chunk is dropped and the reader
  // starts afresh.
  using Sink = std::function<bool(const FramePiece&)>;
  void feed(std::span<const std::uint8_t> bytes, const Sink& sink);

  // Drops a frame under way.
  void reset();
  // The bytes held: a frame under way, from its first idle flag.
  std::span<const std::uint8_t> pending() const { return held_; }

 private:
  bool shared_;
  bool inFrame_ = false;
  std::vector<std::uint8_t> held_;
  std::size_t leadingFlags_ = 0;  // of held_, while in a frame
};

}  // namespace proshivon
