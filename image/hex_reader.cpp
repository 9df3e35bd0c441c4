#include "image/hex_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "loader/display.h"
#include "util/format.h"

namespace proshivon {

namespace {

constexpr const char* kTextBadHandle = "Недопустимый дескриптор HEX- файла!";
constexpr const char* kTextPastEnd = "Попытка чтения за пределами HEX-файла!";
constexpr const char* kTextNoColon = "HEX- файл поврежден!Не найден ключевой символ ':'!";
constexpr const char* kTextNoCr = "HEX- файл поврежден!Не найден ключевой символ <CR>!";
constexpr const char* kTextChecksum = "HEX- файл поврежден! Ошибка контрольной суммы строки!";
constexpr const char* kTextAllBlank = "В карте памяти не найдены значения, отличные от 0xFF!";

constexpr std::uint32_t kHeadLength = 9;
// 255 data bytes: 2 * 255 + 13 characters.
constexpr std::uint32_t kLineCapacity = 2 * 255 + 13;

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

}  // namespace

HexReader::HexReader(std::string path, std::uint32_t sectorSize, Display& display)
    : path_(std::move(path)), map_(sectorSize), display_(display) {}

void HexReader::fail(const std::string& text) {
  display_.messageBox(text, "", IconKind::Error);
}

bool HexReader::openFile() {
  if (file_) {
    fail(kTextBadHandle);
    return false;
  }
  std::FILE* f = std::fopen(path_.c_str(), "rbe");
  if (!f) {
    display_.messageBox(std::strerror(errno), "", IconKind::Information);
    return false;
  }
  file_.reset(f);
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory opens for reading on Linux but is no HEX file.
    display_.messageBox(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno), "", IconKind::Information);
    file_.reset();
    return false;
  }
  fileSize_ = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
  return true;
}

void HexReader::closeFile() {
  if (!file_) {
    fail(kTextBadHandle);
    return;
  }
  file_.reset();
}

bool HexReader::readFile() {
  consumed_ = 0;
  lineNumber_ = 0;
  endSeen_ = false;
  baseAddress_ = 0;
  std::fill(map_.image.begin(), map_.image.end(), 0xFF);
  map_.firstAddress = 0;
  map_.lastAddress = kMemorySize - 1;

  if (!isUsableSectorSize(map_.sectorSize)) {
    fail(format("Недопустимый размер сектора: %u байт!", map_.sectorSize));
    return false;
  }
  if (!openFile()) return false;

  for (;;) {
    if (stopRequested_ && stopRequested_->load()) {
      file_.reset();
      return false;
    }
    const Record r = readRecord();
    if (r == Record::Failed) {
      file_.reset();
      return false;
    }
    if (r == Record::Stored && count_ > 0) {
      const std::uint32_t start = baseAddress_ + address_;
      const std::uint32_t last = start + count_ - 1;
      if (last >= kMemorySize) {
        fail(
            format("HEX- файл поврежден! Данные за пределами памяти устройства "
                   "(строка %u, адрес 0x%05X)!",
                   lineNumber_, last));
        file_.reset();
        return false;
      }
      std::memcpy(map_.image.data() + start, data_, count_);
    }
    if (endSeen_) {
      if (!findUsedRange()) {
        file_.reset();
        return false;
      }
      closeFile();
      return true;
    }
  }
}

HexReader::Record HexReader::readRecord() {
  if (consumed_ + 1 > fileSize_) {
    fail(kTextPastEnd);
    return Record::Failed;
  }
  ++lineNumber_;
  char line[kLineCapacity] = {};
  const std::size_t headRead = std::fread(line, 1, kHeadLength, file_.get());
  if (headRead == 0) {
    fail(kTextPastEnd);
    return Record::Failed;
  }
  if (line[0] != ':') {
    fail(kTextNoColon);
    return Record::Failed;
  }
  std::uint8_t type = 0;
  if (!hexByte(line + 1, count_) || !hexByte(line + 7, type)) {
    fail(kTextChecksum);
    return Record::Failed;
  }
  type_ = type;
  endSeen_ = type_ == 0x01;

  const std::uint32_t restLength = 2u * count_ + 4;
  std::fread(line + kHeadLength, 1, restLength, file_.get());
  consumed_ += 2u * count_ + 13;

  if (line[11 + 2 * count_] != '\r' && !endSeen_) {
    fail(kTextNoCr);
    return Record::Failed;
  }

  // count, address (2), type, data, checksum: their sum is 0 modulo 256.
  std::uint8_t bytes[4 + 255 + 1];
  std::uint8_t sum = 0;
  for (std::uint32_t k = 0; k < count_ + 5u; ++k) {
    if (!hexByte(line + 1 + 2 * k, bytes[k])) {
      fail(kTextChecksum);
      return Record::Failed;
    }
    sum = static_cast<std::uint8_t>(sum + bytes[k]);
  }
  if (sum != 0) {
    fail(kTextChecksum);
    return Record::Failed;
  }
  address_ = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  std::memcpy(data_, bytes + 4, count_);

  switch (type_) {
    case 0x00:
    case 0x01:
      return Record::Stored;
    case 0x02:
    case 0x04:
      if (count_ != 2) {
        fail(format("HEX- файл поврежден! Неверная длина записи адреса (строка %u)!", lineNumber_));
        return Record::Failed;
      }
      baseAddress_ = static_cast<std::uint32_t>(data_[0] << 8 | data_[1]);
      baseAddress_ = type_ == 0x04 ? baseAddress_ << 16 : baseAddress_ << 4;
      return Record::Ignored;
    case 0x03:
    case 0x05:
      // Start addresses: not data.
      return Record::Ignored;
    default:
      fail(format("HEX- файл поврежден! Неизвестный тип записи %02X (строка %u)!", type_, lineNumber_));
      return Record::Failed;
  }
}

bool HexReader::findUsedRange() {
  const auto& img = map_.image;
  std::uint32_t first = 0;
  while (first < kMemorySize && img[first] == 0xFF) ++first;
  if (first == kMemorySize) {
    display_.messageBox(kTextAllBlank, "", IconKind::Information);
    return false;
  }
  std::uint32_t last = kMemorySize - 1;
  while (img[last] == 0xFF) --last;
  map_.firstAddress = first - first % map_.sectorSize;
  map_.lastAddress = last + (map_.sectorSize - last % map_.sectorSize) - 1;
  return true;
}

}  // namespace proshivon
