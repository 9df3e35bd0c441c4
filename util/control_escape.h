#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace proshivon {

// A name from the file system or a device, fit to print on a terminal. Control
// characters (C0, DEL, and C1, which some terminals take as the start of an
// escape sequence) and bytes that are not well-formed UTF-8 become \xNN; the
// rest, Cyrillic included, is kept. A backslash stays as it is: udev writes
// unsafe characters of its link names as \xNN itself, and the printed name
// must still be the file's name. The trace writes its hex digits in capitals,
// as it writes every byte.
enum class HexDigits { Lower, Upper };
inline std::string escapeControl(std::string_view text, HexDigits digits = HexDigits::Lower) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&out, digits](unsigned char b) {
    char buf[5];
    std::snprintf(buf, sizeof buf, digits == HexDigits::Upper ? "\\x%02X" : "\\x%02x", b);
    out += buf;
  };
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        hex(b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    // Length of the sequence and the range of its second byte, which rules
    // out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    bool wellFormed = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const unsigned char c = byte(i + k);
      wellFormed = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    }
    if (!wellFormed) {
      // Only this byte: what follows may start a good sequence.
      hex(b);
      ++i;
      continue;
    }
    if (b == 0xC2 && byte(i + 1) <= 0x9F) {  // U+0080..U+009F, the C1 controls
      hex(b);
      hex(byte(i + 1));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace proshivon
