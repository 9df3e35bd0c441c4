#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace proshivon {

// SHA-256 (FIPS 180-4), fed incrementally: the digest is the same however the
// input is split. The whole state is in the object.
class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  Sha256() { reset(); }

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed since construction or the last finish();
  // the object then starts over, ready for the next message.
  Digest finish();

 private:
  void reset();
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockLength_ = 0;  // bytes waiting in block_
  std::uint64_t totalBytes_ = 0;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace proshivon
