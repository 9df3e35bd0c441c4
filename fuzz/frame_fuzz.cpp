// The reply decoder fed arbitrary bytes in arbitrary chunks, as the port's
// reader feeds it: nothing is read or written outside its buffer, and every
// frame handed on is a well-formed reply.
#include <algorithm>
#include <span>

#include "frame/protocol_codes.h"
#include "frame/reply_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace proshivon;
  if (size < 4) return 0;
  // The first three bytes are the awaited echo, the fourth seeds the chunking.
  static ReplyDecoder decoder;
  decoder = ReplyDecoder();
  decoder.expect(data);
  std::uint32_t chunkSeed = data[3];
  const std::span<const std::uint8_t> stream(data + 4, size - 4);
  std::size_t at = 0;
  while (at < stream.size()) {
    chunkSeed = chunkSeed * 1103515245u + 12345u;
    const std::size_t chunk = std::min<std::size_t>(stream.size() - at, 1 + (chunkSeed >> 16) % 6000);
    const bool complete = decoder.feed(stream.subspan(at, chunk));
    at += chunk;
    if (decoder.pending() >= kFrameBufferSize) __builtin_trap();
    if (complete) {
      const std::uint8_t* f = decoder.frame();
      const std::uint32_t n = decoder.length();
      if (n < 3 || n > kFrameBufferSize) __builtin_trap();
      if (f[0] != kFlag || f[n - 1] != kFlag || !isReplyStatus(f[1])) __builtin_trap();
      checkReply(f, n);
    }
  }
  return 0;
}
