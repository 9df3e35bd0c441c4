// SHA-256 against published and independently computed digests, whole and
// fed in pieces.
#include "util/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <string>
#include <vector>

using namespace proshivon;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string hexOf(const Sha256::Digest& digest) {
  std::string out;
  char buf[3];
  for (const std::uint8_t b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

std::vector<std::uint8_t> allByteValues() {
  std::vector<std::uint8_t> v(256);
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

}  // namespace

TEST(Sha256, DigestsAreTheSameWholeAndInEveryChunking) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> message;
    const char* digest;
  } rows[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // The padding and the length just fit in the block ...
      {"55 a", bytesOf(std::string(55, 'a')),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      // ... the length no longer does ...
      {"56 a", bytesOf(std::string(56, 'a')),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      // ... nor the 0x80 byte ...
      {"64 a", bytesOf(std::string(64, 'a')),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      // ... and a block and a byte.
      {"65 a", bytesOf(std::string(65, 'a')),
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      // Bytes with the top bit set must not be taken as negative.
      {"0x00..0xFF", allByteValues(), "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880"},
  };
  // One object for every row: finish() must leave it ready for the next message.
  Sha256 sha;
  for (const auto& row : rows) {
    EXPECT_EQ(sha256Hex(row.message), row.digest) << row.name;
    for (const std::size_t chunk : {1u, 3u, 7u, 55u, 63u, 64u, 65u}) {
      const std::span<const std::uint8_t> all(row.message);
      for (std::size_t at = 0; at < all.size(); at += chunk) {
        sha.update(all.subspan(at, std::min(chunk, all.size() - at)));
        sha.update({});  // an empty piece changes nothing
      }
      EXPECT_EQ(hexOf(sha.finish()), row.digest) << row.name << " in pieces of " << chunk;
    }
  }
}

TEST(Sha256, AMillionAFedInUnevenPieces) {
  const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const std::vector<std::uint8_t> message(1000000, 'a');
  EXPECT_EQ(sha256Hex(message), expected);

  // Sizes that fill a partial block, cross block edges and span many blocks.
  const std::size_t sizes[] = {1, 63, 64, 65, 127, 4097, 7, 1000, 31};
  Sha256 sha;
  const std::span<const std::uint8_t> all(message);
  std::size_t at = 0;
  for (std::size_t i = 0; at < all.size(); ++i) {
    const std::size_t n = std::min(sizes[i % std::size(sizes)], all.size() - at);
    sha.update(all.subspan(at, n));
    at += n;
  }
  EXPECT_EQ(hexOf(sha.finish()), expected);
}
