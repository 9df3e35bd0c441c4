#pragma once
#include <cstddef>
#include <cstdint>

namespace proshivon {

enum class Direction { In, Out };

// What the port's own threads have to tell.
enum class LinkFault {
  SetDtrFailed,
  SetRtsFailed,
  WriteFailed,    // the write was refused: the writer ends
  WriteTimedOut,  // nothing could be written for the write time-out: the writer ends
  LineLost,       // hang-up or EIO on the line: the adapter went away
  WriteWaitFailed,  // the wait for the line to take the write failed: the writer ends
  ReadWaitFailed,   // the wait for bytes from the line failed: the reader ends
  ConnectionLost,   // the connection to the port server of a network line ended
};

// Hears the port's threads. Called on the reader or writer thread; must never
// wait (the window may be joining those threads at that moment).
class PortListener {
 public:
  virtual ~PortListener() = default;
  virtual void onActivity(Direction direction) = 0;
  virtual void onLinkFault(LinkFault fault, int error) = 0;
  // Every byte that crossed the line, as read or written, at the line's rate.
  virtual void onTraffic(Direction, const std::uint8_t*, std::size_t, std::uint32_t) {}
};

}  // namespace proshivon
