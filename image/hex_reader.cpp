#include "image/hex_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace proshivon {

namespace {

constexpr std::size_t kHeadLength = 9;
// 255 data bytes: 2 * 255 + 13 characters.
constexpr std::size_t kLineCapacity = 2 * 255 + 13;

// -1 for anything but an upper-case hex digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes two characters; false when either is not an upper-case hex digit.
bool hexByte(const char* p, std::uint8_t& out) {
  const int hi = digitValue(p[0]);
  const int lo = digitValue(p[1]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<std::uint8_t>(hi << 4 | lo);
  return true;
}

// Copies up to n characters from text[pos] into out; the rest stays NUL.
void take(std::string_view text, std::size_t pos, char* out, std::size_t n) {
  if (pos < text.size()) std::memcpy(out, text.data() + pos, std::min(n, text.size() - pos));
}

bool findUsedRange(MemoryMap& map) {
  const auto& img = map.image;
  const auto first = std::find_if(img.begin(), img.end(), [](std::uint8_t b) { return b != 0xFF; });
  if (first == img.end()) return false;
  const auto last = std::find_if(img.rbegin(), img.rend(), [](std::uint8_t b) { return b != 0xFF; });
  const auto firstByte = static_cast<std::uint32_t>(first - img.begin());
  const auto lastByte = static_cast<std::uint32_t>(img.rend() - last - 1);
  map.firstAddress = firstByte - firstByte % map.sectorSize;
  map.lastAddress = lastByte + (map.sectorSize - lastByte % map.sectorSize) - 1;
  return true;
}

HexError badSectorSize(std::uint32_t size) {
  HexError e{HexFault::BadSectorSize};
  e.sectorSize = size;
  return e;
}

}  // namespace

HexFault parseRecord(std::string_view text, std::size_t& pos, HexRecord& record, bool& lfLineEnd) {
  char line[kLineCapacity] = {};
  take(text, pos, line, kHeadLength);
  if (line[0] != ':') return HexFault::NoColon;
  if (!hexByte(line + 1, record.count) || !hexByte(line + 7, record.type)) return HexFault::BadChecksum;
  const std::size_t count = record.count;
  take(text, pos + kHeadLength, line + kHeadLength, 2 * count + 4);
  pos += 2 * count + 13;

  const bool end = record.type == 0x01;
  if (line[11 + 2 * count] != '\r' && !end) {
    lfLineEnd = line[11 + 2 * count] == '\n';
    return HexFault::NoCr;
  }
  // count, address (2), type, data, checksum: their sum is 0 modulo 256.
  std::uint8_t bytes[4 + 255 + 1];
  std::uint8_t sum = 0;
  for (std::size_t k = 0; k < count + 5; ++k) {
    if (!hexByte(line + 1 + 2 * k, bytes[k])) return HexFault::BadChecksum;
    sum = static_cast<std::uint8_t>(sum + bytes[k]);
  }
  if (sum != 0) return HexFault::BadChecksum;
  record.address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  std::memcpy(record.data.data(), bytes + 4, count);
  return HexFault::None;
}

HexError parseHex(std::string_view text, MemoryMap& map, const std::atomic<bool>* stop) {
  std::fill(map.image.begin(), map.image.end(), 0xFF);
  map.firstAddress = 0;
  map.lastAddress = kMemorySize - 1;
  if (!isUsableSectorSize(map.sectorSize)) return badSectorSize(map.sectorSize);

  std::size_t pos = 0;
  std::uint32_t lineNumber = 0;
  std::uint32_t base = 0;  // from type 02 or 04
  HexRecord record;
  for (;;) {
    if (stop && stop->load()) return {HexFault::Stopped};
    if (pos + 1 > text.size()) return {HexFault::PastEnd, 0, lineNumber + 1};
    ++lineNumber;
    HexError e;
    e.line = lineNumber;
    e.fault = parseRecord(text, pos, record, e.lfLineEnds);
    if (e) return e;
    switch (record.type) {
      case 0x00:
      case 0x01:
        if (record.count > 0) {
          const std::uint32_t start = base + record.address;
          const std::uint32_t last = start + record.count - 1;
          if (last >= kMemorySize) return {HexFault::OutsideMemory, 0, lineNumber, last};
          std::memcpy(map.image.data() + start, record.data.data(), record.count);
        }
        break;
      case 0x02:
      case 0x04:
        if (record.count != 2) return {HexFault::BadAddressRecord, 0, lineNumber};
        base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]);
        base = record.type == 0x04 ? base << 16 : base << 4;
        break;
      case 0x03:
      case 0x05:
        break;  // start addresses: not data
      default:
        return {HexFault::UnknownRecordType, 0, lineNumber, 0, record.type};
    }
    if (record.type == 0x01) {
      if (!findUsedRange(map)) return {HexFault::AllBlank};
      return {};
    }
  }
}

HexError HexReader::readFile() {
  if (!isUsableSectorSize(map_.sectorSize)) return badSectorSize(map_.sectorSize);
  if (HexError e = readHexFile(path_, contents_)) return e;
  return parseHex(contents_, map_, stopRequested_);
}

}  // namespace proshivon
