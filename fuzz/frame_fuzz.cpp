// The frame finder and unstuffer fed arbitrary bytes in arbitrary chunks, as
// the port's reader feeds them: nothing is read or written outside the
// 4096-byte buffer, and every frame found is a well-formed reply.
#include <algorithm>
#include <cstring>

#include "frame/frame_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace proshivon;
  if (size < 4) return 0;
  // The first three bytes are the awaited echo, the fourth seeds the chunking.
  const std::uint8_t echo[3] = {data[0], data[1], data[2]};
  std::uint32_t chunkSeed = data[3];
  data += 4;
  size -= 4;
  static std::uint8_t rx[kFrameBufferSize];
  std::uint32_t pending = 0;
  std::size_t at = 0;
  while (at < size) {
    chunkSeed = chunkSeed * 1103515245u + 12345u;
    const std::uint32_t room = kFrameBufferSize - pending;
    const std::size_t chunk = std::min<std::size_t>({size - at, room, 1 + (chunkSeed >> 16) % 600});
    std::memcpy(rx + pending, data + at, chunk);
    at += chunk;
    const FindResult r = findFrame(rx, pending, static_cast<std::uint32_t>(chunk), echo);
    if (pending > kFrameBufferSize) __builtin_trap();
    if (r.complete) {
      if (r.length < kReplyHeaderLength + 1 || r.length > kFrameBufferSize) __builtin_trap();
      if (rx[0] != kFlag || rx[r.length - 1] != kFlag || !isReplyStatus(rx[1])) __builtin_trap();
      const std::uint32_t n = unstuffFrame(rx, r.length);
      if (n > r.length || rx[0] != kFlag || rx[n - 1] != kFlag) __builtin_trap();
    }
  }
  return 0;
}
