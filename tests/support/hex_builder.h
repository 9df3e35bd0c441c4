#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace proshivon::test {

// One record, CR LF ended, with its checksum.
inline std::string hexRecord(std::uint32_t address, std::uint8_t type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address), type};
  b.insert(b.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto x : b) sum += x;
  b.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  char hex[3];
  for (auto x : b) {
    std::snprintf(hex, sizeof hex, "%02X", x);
    line += hex;
  }
  return line + "\r\n";
}

// Intel-HEX text (CR LF lines) for `image`, skipping 0xFF runs; type-04
// records whenever the upper address changes.
inline std::string hexText(const std::vector<std::uint8_t>& image) {
  const auto record = hexRecord;
  std::string out;
  std::uint32_t upper = 0;
  for (std::uint32_t a = 0; a < image.size(); a += 16) {
    std::vector<std::uint8_t> chunk(image.begin() + a,
                                    image.begin() + std::min<std::size_t>(a + 16, image.size()));
    bool blank = true;
    for (auto x : chunk) blank = blank && x == 0xFF;
    if (blank) continue;
    if ((a >> 16) != upper) {
      upper = a >> 16;
      out += record(0, 0x04, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
    }
    out += record(a & 0xFFFF, 0x00, chunk);
  }
  return out + ":00000001FF\r\n";
}

// A 4 KiB image with flag and escape bytes inside and a blank 256-byte run
// at 0x0800, padded with 0xFF to the device's 0x40000 bytes.
inline std::vector<std::uint8_t> demoImage(std::uint32_t size = 0x1000, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> image(0x40000, 0xFF);
  std::uint32_t x = seed;
  for (std::uint32_t a = 0; a < size; ++a) {
    x = x * 1103515245u + 12345u;
    image[a] =
        (a % 5 == 0) ? static_cast<std::uint8_t>(0x7D + (a / 5) % 2) : static_cast<std::uint8_t>(x >> 16);
  }
  for (std::uint32_t a = 0x0800; a < 0x0900 && a < size; ++a) image[a] = 0xFF;
  return image;
}

}  // namespace proshivon::test
