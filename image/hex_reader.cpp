#include "image/hex_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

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

constexpr std::uint32_t kBlockSize = MemoryMap::kBlockSize;

// The written blocks' first bytes, in ascending order.
std::vector<std::uint32_t> writtenBlocks(const MemoryMap& map) {
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t w = 0; w < map.writtenBlocks.size(); ++w) {
    for (std::uint64_t bits = map.writtenBlocks[w]; bits != 0; bits &= bits - 1)
      blocks.push_back((w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits))) * kBlockSize);
  }
  return blocks;
}

// Marks the blocks of [start, end) written.
void markWritten(MemoryMap& map, std::uint32_t start, std::uint32_t end) {
  for (std::uint32_t b = start / kBlockSize; b <= (end - 1) / kBlockSize; ++b)
    map.writtenBlocks[b / 64] |= std::uint64_t{1} << (b % 64);
}

// Sets every written block back to 0xFF (and its overlap bits to 0).
void refill(MemoryMap& map) {
  for (const std::uint32_t block : writtenBlocks(map)) {
    std::fill_n(map.image.begin() + block, kBlockSize, 0xFF);
    if (!map.setBits.empty()) std::fill_n(map.setBits.begin() + block / 64, kBlockSize / 64, 0);
  }
  map.writtenBlocks = {};
}

// Only the written blocks can hold anything but 0xFF.
bool findUsedRange(MemoryMap& map) {
  const auto blocks = writtenBlocks(map);
  const auto notBlank = [](std::uint8_t b) { return b != 0xFF; };
  const auto img = map.image.begin();
  auto block = blocks.begin();
  auto first = img;
  for (; block != blocks.end(); ++block) {
    first = std::find_if(img + *block, img + *block + kBlockSize, notBlank);
    if (first != img + *block + kBlockSize) break;
  }
  if (block == blocks.end()) return false;
  auto last = map.image.rend();
  for (auto b = blocks.rbegin();; ++b) {
    const auto begin = std::make_reverse_iterator(img + *b + kBlockSize);
    last = std::find_if(begin, begin + kBlockSize, notBlank);
    if (last != begin + kBlockSize) break;  // the block of `first` ends the walk at the latest
  }
  const auto firstByte = static_cast<std::uint32_t>(first - img);
  const auto lastByte = static_cast<std::uint32_t>(last.base() - img - 1);
  map.firstAddress = firstByte - firstByte % map.sectorSize;
  map.lastAddress = lastByte + (map.sectorSize - lastByte % map.sectorSize) - 1;
  return true;
}

// Data records (00) set bytes; so does an end record (01) that carries data.
bool setsBytes(const HexRecord& r) {
  return (r.type == 0x00 || r.type == 0x01) && r.count > 0;
}

// The base of the records that follow a 02 (segment) or 04 (upper 16 bits) record.
std::uint32_t extendedBase(const HexRecord& r) {
  const auto value = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]);
  return r.type == 0x04 ? value << 16 : value << 4;
}

// Marks bytes [start, end) in `bits` (one bit per byte of the memory) and
// returns the first of them marked before, or kMemorySize.
std::uint32_t markSet(std::vector<std::uint64_t>& bits, std::uint32_t start, std::uint32_t end) {
  std::uint32_t again = kMemorySize;
  for (std::uint32_t a = start; a < end;) {
    const std::uint32_t bit = a % 64;
    const std::uint32_t n = std::min(64 - bit, end - a);
    const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << bit;
    std::uint64_t& word = bits[a / 64];
    if ((word & mask) != 0 && again == kMemorySize)
      again = a - bit + static_cast<std::uint32_t>(std::countr_zero(word & mask));
    word |= mask;
    a += n;
  }
  return again;
}

// The line of the first record that set `address`, among the lines before
// `beforeLine` (which all parsed well): walked again only when an overlap is
// found, so that a load without one keeps no line per byte.
std::uint32_t firstLineSetting(std::string_view text, std::uint32_t address, std::uint32_t beforeLine) {
  std::size_t pos = 0;
  std::uint32_t base = 0;
  HexRecord record;
  bool lfLineEnd = false;
  for (std::uint32_t line = 1; line < beforeLine; ++line) {
    if (parseRecord(text, pos, record, lfLineEnd) != HexFault::None) break;
    if (setsBytes(record)) {
      const std::uint32_t start = base + record.address;
      if (address >= start && address < start + record.count) return line;
    } else if (record.type == 0x02 || record.type == 0x04) {
      base = extendedBase(record);
    }
  }
  return 0;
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

HexError parseHex(std::string_view text, MemoryMap& map, const std::atomic<bool>* stop, HexOverlap* overlap) {
  refill(map);
  map.firstAddress = 0;
  map.lastAddress = kMemorySize - 1;
  if (overlap) *overlap = {};
  if (!isUsableSectorSize(map.sectorSize)) return badSectorSize(map.sectorSize);

  bool lookForOverlap = overlap != nullptr;
  if (lookForOverlap) map.setBits.resize(kMemorySize / 64);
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
        if (setsBytes(record)) {
          // 64 bits: a base of 0xFFFF0000 and an address near 0xFFFF wrap 32.
          const std::uint64_t last = std::uint64_t{base} + record.address + record.count - 1;
          if (last >= kMemorySize)
            return {HexFault::OutsideMemory, 0, lineNumber, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFFFFFF))};
          const std::uint32_t start = base + record.address;
          const std::uint32_t end = start + record.count;
          std::memcpy(map.image.data() + start, record.data.data(), record.count);
          markWritten(map, start, end);
          if (lookForOverlap) {
            const std::uint32_t again = markSet(map.setBits, start, end);
            if (again != kMemorySize) {
              *overlap = {again, firstLineSetting(text, again, lineNumber), lineNumber};
              lookForOverlap = false;  // the first overlap is the one told
            }
          }
        }
        break;
      case 0x02:
      case 0x04:
        if (record.count != 2) return {HexFault::BadAddressRecord, 0, lineNumber};
        base = extendedBase(record);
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
  overlap_ = {};
  if (!isUsableSectorSize(map_.sectorSize)) return badSectorSize(map_.sectorSize);
  if (HexError e = readHexFile(path_, contents_)) return e;
  return parseHex(contents_, map_, stopRequested_, &overlap_);
}

}  // namespace proshivon
