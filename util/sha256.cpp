/*
 * Computes SHA-256 incrementally: update() gathers input into the 64-byte block_ and hands each
 * full block to compress(), which mixes it into the eight words of state_. finish() pads the tail
 * with the message's bit length and compresses it, writes state_ out big-endian as the digest,
 * then calls reset() so the object can hash a new message. totalBytes_ counts every byte fed, for
 * that length field. sha256Hex wraps one update and one finish for a whole buffer.
 */
#include "util/sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace proshivon {

namespace {

// One word per round, added in compress as kRound[t] for t from 0 to 63.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// What reset() loads into state_, so every message starts from the same eight words.
constexpr std::array<std::uint32_t, 8> kInitial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr char kHexDigits[] = "0123456789abcdef";

// Big-endian, whatever the host.
std::uint32_t load32(const std::uint8_t* p) {
  // Example: bytes 01 02 03 04 give 0x01020304.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Inverse of load32: 0x01020304 is written as 01 02 03 04. Used for the length field and for the
// digest.
void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

void Sha256::reset() {
  state_ = kInitial;
  blockLength_ = 0;
  totalBytes_ = 0;
}

void Sha256::compress(const std::uint8_t* block) {
  std::uint32_t w[64];
  // The first 16 schedule words are the block itself; each later word is built from four earlier
  // ones, so w must be filled in this order.
  for (int t = 0; t < 16; ++t) w[t] = load32(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }

  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  // All arithmetic is on uint32_t, so the additions wrap modulo 2^32, as the rounds require.
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t ch = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + ch + kRound[t] + w[t];
    const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the state carried over from earlier blocks, not put in its
  // place.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;  // its data() may be null, which memcpy must not see
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  totalBytes_ += n;
  // A partly filled block_ is topped up first; if the input runs out before it is full, the bytes
  // stay there for the next call.
  if (blockLength_ > 0) {
    const std::size_t take = std::min(n, block_.size() - blockLength_);
    std::memcpy(block_.data() + blockLength_, p, take);
    blockLength_ += take;
    p += take;
    n -= take;
    if (blockLength_ < block_.size()) return;
    compress(block_.data());
    blockLength_ = 0;
  }
  // Whole blocks straight from the input, without a copy.
  for (; n >= block_.size(); p += block_.size(), n -= block_.size()) compress(p);
  // Fewer than 64 bytes remain and wait in block_. Example: 100 bytes fed to an empty object
  // compress one block straight from the input and keep 36.
  if (n > 0) std::memcpy(block_.data(), p, n);
  blockLength_ = n;
}

Sha256::Digest Sha256::finish() {
  const std::uint64_t bitLength = totalBytes_ * 8;
  // 0x80, zeros up to 56 bytes into a block, then the length in bits: a
  // message that leaves fewer than 9 bytes free in its last block spills the
  // padding into one more.
  block_[blockLength_++] = 0x80;
  // Example: with 55 bytes waiting, the 0x80 makes 56 and the length fits in the same block; with
  // 56 waiting it makes 57, so this block is zero-filled and compressed, and the length goes into
  // a fresh one.
  if (blockLength_ > 56) {
    std::memset(block_.data() + blockLength_, 0, block_.size() - blockLength_);
    compress(block_.data());
    blockLength_ = 0;
  }
  std::memset(block_.data() + blockLength_, 0, 56 - blockLength_);
  // The 64-bit bit count, high word first, fills the last 8 bytes of the block.
  store32(block_.data() + 56, static_cast<std::uint32_t>(bitLength >> 32));
  store32(block_.data() + 60, static_cast<std::uint32_t>(bitLength));
  compress(block_.data());

  Digest digest;
  for (std::size_t i = 0; i < state_.size(); ++i) store32(digest.data() + 4 * i, state_[i]);
  // Restores the initial state and clears the waiting bytes and the count, so the next update()
  // begins a new message.
  reset();
  return digest;
}

// Each digest byte becomes two lower-case digits, high nibble first, so the result is always 64
// characters.
std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes);
  const Sha256::Digest digest = sha.finish();
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    hex += kHexDigits[b >> 4];
    hex += kHexDigits[b & 0x0F];
  }
  return hex;
}

}  // namespace proshivon
