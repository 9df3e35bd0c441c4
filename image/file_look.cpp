#include "image/file_look.h"

#include <algorithm>
#include <cctype>

namespace proshivon {

namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// An S-record line: 'S', the type digit, then at least a count byte in hex.
bool looksLikeSRecord(std::string_view text) {
  return text.size() >= 4 && text[0] == 'S' && text[1] >= '0' && text[1] <= '9' && isHexDigit(text[2]) &&
         isHexDigit(text[3]);
}

// Text is printable ASCII and line ends (UTF-8 passes too); a NUL, or more
// than a few other control bytes in the first block, is a binary image.
bool looksBinary(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return true;
  const auto control = std::count_if(head.begin(), head.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\r' && u != '\n' && u != '\t' && u != '\f';
  });
  return control * 20 > static_cast<std::ptrdiff_t>(head.size());
}

}  // namespace

FileLook lookOfFile(std::string_view contents) {
  if (contents.empty()) return FileLook::Empty;
  if (contents.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) return FileLook::Elf;
  // A byte-order mark or blanks before the first record say nothing of the kind.
  std::string_view text = contents;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::string_view head = text.substr(0, 512);
  if (looksBinary(head)) return FileLook::Binary;
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return FileLook::Empty;
  text.remove_prefix(first);
  if (text[0] == ':') return FileLook::IntelHex;
  if (looksLikeSRecord(text)) return FileLook::SRecord;
  return FileLook::Text;
}

}  // namespace proshivon
