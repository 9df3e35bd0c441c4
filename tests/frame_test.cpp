/*
 * Checks the frame layer: the CRC-16, byte stuffing and unstuffing of frames bounded by the 0x7E
 * flag with the 0x7D escape, the FrameReader that cuts a byte stream into pieces, the ReplyDecoder
 * that picks out the reply to one request, and checkReply, which judges a reply's FCS. The stuff
 * helper and the Receiver wrapper let tests write frames unescaped and feed them as a port's
 * reader would. Most tests feed the same bytes at several chunk sizes, because the result must not
 * depend on how reads split the stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/crc16.h"
#include "frame/frame_codec.h"
#include "frame/frame_reader.h"
#include "frame/reply_decoder.h"

using namespace proshivon;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The size is narrowed to 32 bits because that is the length type crc16 takes.
std::uint16_t crcOf(const Bytes& b) {
  return crc16(b.data(), static_cast<std::uint32_t>(b.size()));
}

// Stuffing grows the frame in place, so the bytes go into a full kFrameBufferSize buffer first,
// and the input must be no longer than that or memcpy overruns it. stuffFrame returns the stuffed
// length, and the buffer is cut to it, so a zero return leaves an empty vector.
Bytes stuff(const Bytes& unescaped) {
  Bytes buf(kFrameBufferSize);
  std::memcpy(buf.data(), unescaped.data(), unescaped.size());
  const auto n = stuffFrame(buf.data(), static_cast<std::uint32_t>(unescaped.size()));
  buf.resize(n);
  return buf;
}

// The decoder fed as the port's reader feeds it, every frame it completes kept.
struct Receiver {
  // The decoder is given the stuffed request from its command byte, with the opening flag skipped;
  // it uses this to match the reply's echo.
  explicit Receiver(const Bytes& request) { decoder.expect(request.data() + 1); }

  // When a feed completes a frame, its length() bytes are copied into frames. At most one frame is
  // kept per call.
  void feed(const std::uint8_t* p, std::size_t n) {
    if (decoder.feed({p, n})) frames.emplace_back(decoder.frame(), decoder.frame() + decoder.length());
  }
  // Sends the bytes in slices of chunk bytes, with a shorter last slice: ten bytes at chunk 3 go
  // as 3, 3, 3 and 1. A zero chunk would never advance.
  void feedChunked(const Bytes& bytes, std::size_t chunk) {
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
      feed(bytes.data() + i, std::min(chunk, bytes.size() - i));
  }
  // The number of bytes the decoder still holds. After a completed reply the tests expect zero.
  std::uint32_t pending() const { return decoder.pending(); }

  ReplyDecoder decoder;
  std::vector<Bytes> frames;
};

}  // namespace

// The empty row shows the CRC register starts at zero, because no bytes leave it unchanged at
// 0x0000.
TEST(Crc16, CheckValues) {
  const struct {
    std::string input;
    std::uint16_t crc;
  } rows[] = {{"abc", 0x9DD6}, {"123456789", 0x31C3}, {"", 0x0000}};
  for (const auto& r : rows) {
    EXPECT_EQ(crc16(reinterpret_cast<const std::uint8_t*>(r.input.data()),
                    static_cast<std::uint32_t>(r.input.size())),
              r.crc)
        << r.input;
  }
  // 0x86C6 is the FCS that appears low byte first as C6 86 in the first StuffFrame row below.
  EXPECT_EQ(crcOf({0x20, 0x00, 0x00}), 0x86C6);  // identification body
  EXPECT_EQ(crcOf({0x22, 0x00, 0x00}), 0xE8A6);  // end of load body
}

// Only bytes between the flags are escaped: 0x7E becomes 7D 5E and 0x7D becomes 7D 5D, which is
// the byte XOR 0x20. A frame with nothing to escape, or two bare flags, comes back unchanged.
TEST(StuffFrame, EscapesOnlyFlagAndEscapeInBody) {
  const struct {
    Bytes in, out;
  } rows[] = {
      {{0x7E, 0x20, 0x00, 0x00, 0xC6, 0x86, 0x7E}, {0x7E, 0x20, 0x00, 0x00, 0xC6, 0x86, 0x7E}},
      {{0x7E, 0x30, 0x7E, 0x01, 0x7D, 0x11, 0x7E}, {0x7E, 0x30, 0x7D, 0x5E, 0x01, 0x7D, 0x5D, 0x11, 0x7E}},
      {{0x7E, 0x7E}, {0x7E, 0x7E}},
  };
  for (const auto& r : rows) EXPECT_EQ(stuff(r.in), r.out);
}

// With a capacity of 12, ten flag bytes would need 2 + 8 × 2 = 18 bytes once the eight inner flags
// are escaped. So stuffFrame returns 0 and must leave the buffer as it was.
TEST(StuffFrame, RefusesWhatDoesNotFit) {
  Bytes buf(10, 0x7E);
  EXPECT_EQ(stuffFrame(buf.data(), 10, 12), 0u);
  EXPECT_EQ(buf, Bytes(10, 0x7E));
}

// In the second row an escape directly before the closing flag turns that flag into 0x5E, and the
// output still ends in a flag.
TEST(UnstuffFrame, RestoresBodyAndHandlesEscapeBeforeClosingFlag) {
  const struct {
    Bytes in, out;
  } rows[] = {
      {{0x7E, 0x55, 0x7D, 0x5E, 0x7D, 0x5D, 0x11, 0x7E}, {0x7E, 0x55, 0x7E, 0x7D, 0x11, 0x7E}},
      {{0x7E, 0x55, 0x7D, 0x7E}, {0x7E, 0x55, 0x5E, 0x7E}},
  };
  // Each row is copied because unstuffFrame rewrites its input in place and the rows are const.
  for (auto r : rows) {
    const auto n = unstuffFrame(r.in.data(), static_cast<std::uint32_t>(r.in.size()));
    EXPECT_EQ(Bytes(r.in.begin(), r.in.begin() + n), r.out);
  }
}

// The seed is fixed so failures repeat. Frames are 2 to 1101 bytes long, and about a quarter of
// their bytes are forced to 0x7D or 0x7E so that escapes are frequent.
TEST(StuffFrame, RoundTripsRandomBodies) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes frame(2 + rng() % 1100);
    for (auto& b : frame) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x7D + rng() % 2 : rng());
    frame.front() = frame.back() = kFlag;
    Bytes buf = stuff(frame);
    // No byte between the outer flags may be a flag once the frame is stuffed.
    for (std::size_t i = 1; i + 1 < buf.size(); ++i) ASSERT_NE(buf[i], kFlag);
    buf.resize(buf.size());
    const auto n = unstuffFrame(buf.data(), static_cast<std::uint32_t>(buf.size()));
    ASSERT_EQ(Bytes(buf.begin(), buf.begin() + n), frame);
  }
}

namespace {

// Request for sector 0x017E: its address low byte needs escaping, and the
// reply echoes it escaped the same way.
const Bytes kRequest = stuff({0x7E, 0x30, 0x7E, 0x01, 0xAA, 0xBB, 0x7E});
const Bytes kReply = stuff({0x7E, 0x55, 0x30, 0x7E, 0x01, 0x7D, 0x99, 0x12, 0x7E});
const Bytes kReplyUnstuffed = {0x7E, 0x55, 0x30, 0x7E, 0x01, 0x7D, 0x99, 0x12, 0x7E};

}  // namespace

namespace {

// What a frame reader cut from `stream` fed in chunks of `chunk` bytes, one
// word a piece: F(frame) with its idle flags in [], S(stray) or O(overlong,
// with its length), and P(the bytes still held) at the end.
std::string cut(FrameReader::Flags flags, const Bytes& stream, std::size_t chunk) {
  FrameReader reader(flags);
  std::string out;
  // Writes each byte in decimal, separated by spaces, so 0x7E prints as 126.
  auto hex = [](std::span<const std::uint8_t> bytes) {
    std::string h;
    for (auto b : bytes) h += (h.empty() ? "" : " ") + std::to_string(b);
    return h;
  };
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    reader.feed({stream.data() + i, std::min(chunk, stream.size() - i)}, [&](const FramePiece& p) {
      switch (p.kind) {
        case FramePiece::Kind::Frame:
          out += "F(";
          // When raw is longer than frame, its leading extra bytes are the idle flags before the
          // frame: 7E 7E 7E 01 7E prints as F([126 126] 126 1 126).
          if (p.raw.size() != p.frame.size()) out += "[" + hex(p.raw.first(p.raw.size() - p.frame.size())) + "] ";
          out += hex(p.frame) + ") ";
          break;
        case FramePiece::Kind::Stray:
          out += "S(" + hex(p.raw) + ") ";
          break;
        case FramePiece::Kind::Overlong:
          out += "O(" + std::to_string(p.raw.size()) + ") ";
          break;
      }
      // Returning true lets the reader go on through the chunk; the AStopDropsTheRestOfTheChunk
      // test covers a false return.
      return true;
    });
  }
  // Bytes still held after the whole stream are the start of a frame that never closed.
  if (!reader.pending().empty()) out += "P(" + hex(reader.pending()) + ")";
  return out;
}

}  // namespace

// 126 is the flag, 125 the escape. Strays are given at the end of the chunk
// they came in, so they are compared in whole-stream feeds only.
TEST(FrameReaderTest, CutsByFlagsTheSameForEveryChunkSize) {
  using F = FrameReader::Flags;
  // With Shared flags a closing flag also opens the next frame, so bytes between two frames form a
  // frame of their own and a final flag stays pending as P(126). With Own flags each frame needs
  // its own opening flag, and bytes between frames are strays.
  const struct {
    const char* name;
    Bytes stream;
    F flags;
    std::string pieces;
  } rows[] = {
      {"one frame", {0x7E, 1, 2, 0x7E}, F::Own, "F(126 1 2 126) "},
      {"one frame", {0x7E, 1, 2, 0x7E}, F::Shared, "F(126 1 2 126) P(126)"},
      {"escape inside", {0x7E, 0x7D, 0x5E, 0x7E}, F::Own, "F(126 125 94 126) "},
      {"idle flags first", {0x7E, 0x7E, 0x7E, 1, 0x7E}, F::Own, "F([126 126] 126 1 126) "},
      {"noise, then a frame", {9, 8, 0x7E, 1, 0x7E}, F::Own, "S(9 8) F(126 1 126) "},
      {"noise between frames", {0x7E, 1, 0x7E, 9, 0x7E, 2, 0x7E}, F::Own, "F(126 1 126) S(9) F(126 2 126) "},
      // The closing flag opens the next frame: the noise is one.
      {"noise between frames", {0x7E, 1, 0x7E, 9, 0x7E, 2, 0x7E}, F::Shared,
       "F(126 1 126) F(126 9 126) F(126 2 126) P(126)"},
      {"back to back", {0x7E, 1, 0x7E, 0x7E, 2, 0x7E}, F::Own, "F(126 1 126) F(126 2 126) "},
      {"back to back", {0x7E, 1, 0x7E, 0x7E, 2, 0x7E}, F::Shared,
       "F(126 1 126) F([126] 126 2 126) P(126)"},
      {"cut off", {0x7E, 1, 2}, F::Own, "P(126 1 2)"},
      {"no flag at all", {1, 2, 3}, F::Shared, "S(1 2 3) "},
  };
  for (const auto& row : rows) {
    // Names repeat across the two flag modes, so the trace names the mode as well.
    SCOPED_TRACE(std::string(row.name) + (row.flags == F::Own ? ", own flags" : ", shared flags"));
    // Fed in one piece, the output must match the whole expected string, strays included.
    EXPECT_EQ(cut(row.flags, row.stream, row.stream.size()), row.pieces);
    // Smaller chunks: the same frames, strays perhaps in more pieces.
    auto framesOf = [](const std::string& pieces) {
      std::string f;
      for (std::size_t at = pieces.find("F("); at != std::string::npos; at = pieces.find("F(", at + 1))
        f += pieces.substr(at, pieces.find(')', at) - at + 1);
      return f;
    };
    for (std::size_t chunk : {1, 2, 3, 5}) {
      const std::string got = cut(row.flags, row.stream, chunk);
      EXPECT_EQ(framesOf(got), framesOf(row.pieces)) << "chunk " << chunk;
      // The held bytes must match too; each side is compared from its "P(" to its end, or as empty
      // when it has none.
      EXPECT_EQ(got.substr(got.find("P(") == std::string::npos ? got.size() : got.find("P(")),
                row.pieces.substr(row.pieces.find("P(") == std::string::npos ? row.pieces.size()
                                                                              : row.pieces.find("P(")))
          << "chunk " << chunk;
    }
  }
}

TEST(FrameReaderTest, AFrameThatFillsThePortsBufferIsGivenUpAndWhatFollowsStartsAfresh) {
  for (auto flags : {FrameReader::Flags::Own, FrameReader::Flags::Shared}) {
    // The longest frame that fits still closes; one byte more does not.
    Bytes longest = {0x7E};
    // longest is a flag, kFrameBufferSize − 2 bytes of 0x11 and a flag: exactly kFrameBufferSize
    // bytes. endless has the same length but never closes.
    longest.resize(kFrameBufferSize - 1, 0x11);
    longest.push_back(0x7E);
    Bytes endless = {0x7E};
    endless.resize(kFrameBufferSize, 0x11);
    Bytes stream = longest;
    // Without its closing flag, longest is closed by endless's opening flag and still counts as
    // kFrameBufferSize raw bytes.
    if (flags == FrameReader::Flags::Shared) stream.erase(stream.end() - 1);  // its closing flag opens the next
    stream.insert(stream.end(), endless.begin(), endless.end());
    stream.insert(stream.end(), {0x7E, 1, 0x7E});
    for (std::size_t chunk : {std::size_t{1000}, std::size_t{4096}, std::size_t{1}}) {
      FrameReader reader(flags);
      std::vector<std::pair<FramePiece::Kind, std::size_t>> pieces;
      for (std::size_t i = 0; i < stream.size(); i += chunk)
        reader.feed({stream.data() + i, std::min(chunk, stream.size() - i)}, [&](const FramePiece& p) {
          // Strays are left out because their count can change with the chunk size.
          if (p.kind != FramePiece::Kind::Stray) pieces.emplace_back(p.kind, p.raw.size());
          return true;
        });
      using K = FramePiece::Kind;
      const std::vector<std::pair<K, std::size_t>> expected = {
          {K::Frame, kFrameBufferSize}, {K::Overlong, kFrameBufferSize}, {K::Frame, 3}};
      EXPECT_EQ(pieces, expected) << "chunk " << chunk;
    }
  }
}

TEST(FrameReaderTest, AStopDropsTheRestOfTheChunk) {
  FrameReader reader(FrameReader::Flags::Shared);
  int frames = 0;
  const Bytes stream = {0x7E, 1, 0x7E, 2, 0x7E, 3};
  // The callback returns false on the first frame, so the reader stops there and drops 2 7E 3
  // instead of holding them.
  reader.feed(stream, [&](const FramePiece&) { return ++frames < 1; });
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(reader.pending().empty());
}

TEST(ReplyDecoderTest, SameAnswerForEveryChunkSize) {
  // The noise holds flags and an opening 7E 55 31 that looks like a reply start but fails to
  // match, ahead of the real reply; 03 04 trail after it.
  const Bytes noise = {0x01, 0x7E, 0x7E, 0x44, 0x7E, 0x55, 0x31};
  Bytes stream = noise;
  stream.insert(stream.end(), kReply.begin(), kReply.end());
  stream.insert(stream.end(), {0x03, 0x04});
  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                            std::size_t{7}, std::size_t{11}}) {
    Receiver r(kRequest);
    r.feedChunked(stream, chunk);
    ASSERT_EQ(r.frames.size(), 1u) << "chunk " << chunk;
    EXPECT_EQ(r.frames[0], kReplyUnstuffed) << "chunk " << chunk;
    EXPECT_EQ(r.pending(), 0u);
  }
}

TEST(ReplyDecoderTest, SplitAtEveryBoundary) {
  // Each split point from 1 to size − 1: the first part alone must give no frame, and the second
  // must complete it.
  for (std::size_t split = 1; split < kReply.size(); ++split) {
    Receiver r(kRequest);
    r.feed(kReply.data(), split);
    EXPECT_TRUE(r.frames.empty());
    r.feed(kReply.data() + split, kReply.size() - split);
    ASSERT_EQ(r.frames.size(), 1u) << "split " << split;
    EXPECT_EQ(r.frames[0], kReplyUnstuffed);
  }
}

TEST(ReplyDecoderTest, TwoRepliesInOneReadTakeTheFirst) {
  // A second, well-formed reply with status 0xF3 follows in the same read; only the first is kept.
  Bytes second = stuff({0x7E, 0xF3, 0x30, 0x7E, 0x01, 0x00, 0x00, 0x7E});
  Bytes both = kReply;
  both.insert(both.end(), second.begin(), second.end());
  Receiver r(kRequest);
  r.feed(both.data(), both.size());
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0], kReplyUnstuffed);
}

TEST(ReplyDecoderTest, SkipsRepliesThatDoNotMatchTheRequest) {
  // The addresses 0x10 and 0x01 need no escape. Each row differs from an accepted reply (status
  // 0x55, command 0x30, same address) in exactly one field, and must give no frame whether fed
  // whole or byte by byte.
  const Bytes plainRequest = stuff({0x7E, 0x30, 0x10, 0x01, 0xAA, 0xBB, 0x7E});
  const struct {
    const char* name;
    Bytes reply;
  } rows[] = {
      {"status 0x54", stuff({0x7E, 0x54, 0x30, 0x10, 0x01, 0x00, 0x00, 0x7E})},
      {"status 0xF9", stuff({0x7E, 0xF9, 0x30, 0x10, 0x01, 0x00, 0x00, 0x7E})},
      {"other command", stuff({0x7E, 0x55, 0x31, 0x10, 0x01, 0x00, 0x00, 0x7E})},
      {"other address low", stuff({0x7E, 0x55, 0x30, 0x11, 0x01, 0x00, 0x00, 0x7E})},
      {"other address high", stuff({0x7E, 0x55, 0x30, 0x10, 0x02, 0x00, 0x00, 0x7E})},
  };
  for (const auto& row : rows) {
    for (std::size_t chunk : {row.reply.size(), std::size_t{1}}) {
      Receiver r(plainRequest);
      r.feedChunked(row.reply, chunk);
      EXPECT_TRUE(r.frames.empty()) << row.name << ", chunk " << chunk;
    }
  }
}

TEST(ReplyDecoderTest, AbandonsAFrameThatFillsTheBufferThenFindsTheNext) {
  Receiver r(kRequest);
  // The garbage opens like a matching reply (55 30, then 0x7E escaped, then 01) but runs 100 bytes
  // past a full buffer with no closing flag. The decoder must give it up, hold less than a buffer,
  // and then still find kReply.
  Bytes garbage = {0x7E, 0x55, 0x30, 0x7D, 0x5E, 0x01};
  garbage.resize(kFrameBufferSize + 100, 0x11);
  r.feedChunked(garbage, 1000);
  EXPECT_TRUE(r.frames.empty());
  EXPECT_LT(r.pending(), kFrameBufferSize);
  r.feedChunked(kReply, kReply.size());
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0], kReplyUnstuffed);
}

namespace {

// The reply to kRequest with its FCS in the given order.
Bytes replyWithFcs(bool highFirst, const Bytes& payload = {0x01, 0x02}) {
  // The body is status, command echo, the address 7E 01 and the payload. The FCS is computed over
  // it and appended in the chosen byte order; the frame is returned unstuffed.
  Bytes body = {0x55, 0x30, 0x7E, 0x01};
  body.insert(body.end(), payload.begin(), payload.end());
  const std::uint16_t fcs = crcOf(body);
  body.push_back(static_cast<std::uint8_t>(highFirst ? fcs >> 8 : fcs & 0xFF));
  body.push_back(static_cast<std::uint8_t>(highFirst ? fcs & 0xFF : fcs >> 8));
  Bytes frame = {0x7E};
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(0x7E);
  return frame;
}

FrameCheck check(const Bytes& unstuffed) {
  return checkReply(unstuffed.data(), static_cast<std::uint32_t>(unstuffed.size()));
}

}  // namespace

TEST(CheckReply, TakesTheFcsInEitherByteOrder) {
  EXPECT_EQ(check(replyWithFcs(false)), FrameCheck::Good);
  EXPECT_EQ(check(replyWithFcs(true)), FrameCheck::Good);
  // High byte first is the order in which the CRC over body and FCS is zero.
  const Bytes high = replyWithFcs(true);
  // The CRC is taken from the byte after the opening flag up to the byte before the closing flag,
  // so it covers body and FCS.
  EXPECT_EQ(crc16(high.data() + 1, static_cast<std::uint32_t>(high.size() - 2)), 0);
  // A frame with no bytes after the four header bytes, or with only one, is too short to hold an
  // FCS.
  EXPECT_EQ(check({0x7E, 0x55, 0x30, 0x7E, 0x01, 0x7E}), FrameCheck::TooShort);
  EXPECT_EQ(check({0x7E, 0x55, 0x30, 0x7E, 0x01, 0x12, 0x7E}), FrameCheck::TooShort);
}

// Every single bit flipped in the body of a reply, in either FCS order: the
// decoder either drops the frame (a header bit) or hands it on, and then the
// check never calls it good.
TEST(ReplyDecoderTest, ABitFlippedAnywhereIsNeverTakenForGood) {
  for (bool highFirst : {false, true}) {
    // The payload holds 0x7D and 0x7E, so a flipped bit can add or remove an escape and change the
    // stuffed length.
    const Bytes unstuffed = replyWithFcs(highFirst, {0x10, 0x7D, 0x20, 0x7E, 0x30});
    int handedOn = 0;
    // Only bytes between the flags are flipped; index 0 and the last index are skipped.
    for (std::size_t byte = 1; byte + 1 < unstuffed.size(); ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes flipped = unstuffed;
        flipped[byte] ^= static_cast<std::uint8_t>(1 << bit);
        const Bytes wire = stuff(flipped);
        for (std::size_t chunk : {wire.size(), std::size_t{1}, std::size_t{3}}) {
          Receiver r(kRequest);
          r.feedChunked(wire, chunk);
          if (r.frames.empty()) continue;  // the header no longer matches: skipped
          ++handedOn;
          EXPECT_NE(check(r.frames[0]), FrameCheck::Good)
              << "byte " << byte << " bit " << bit << (highFirst ? " high first" : " low first");
        }
      }
    }
    // At least one flipped frame must reach the FCS check, or the test would only be exercising
    // header matching.
    EXPECT_GT(handedOn, 0);
  }
}
