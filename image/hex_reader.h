#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/memory_map.h"

namespace proshivon {

// Why a HEX file was refused. The loader turns these into the operator's texts.
enum class HexFault {
  None,
  Stopped,            // the operator's stop, between two records
  BadSectorSize,      // not a power of two within the memory
  CannotOpen,         // error: the system's code (errno; GetLastError on Windows)
  NotRegularFile,     // a FIFO, a device: never read (it could block)
  IsDirectory,
  CannotRead,         // error: the system's code (EFBIG, ERROR_FILE_TOO_LARGE: too large for a HEX image)
  PastEnd,            // no record where one is due (no end record)
  NoColon,
  NoCr,               // lfLineEnds tells a file with LF line ends
  BadChecksum,        // also any character that is not an upper-case hex digit
  BadAddressRecord,   // a type 02 or 04 record whose length is not 2
  UnknownRecordType,  // recordType
  OutsideMemory,      // address: the last byte of the record
  AllBlank,
};

struct HexError {
  HexError() = default;
  HexError(HexFault f, int err = 0, std::uint32_t lineNumber = 0, std::uint32_t at = 0, std::uint8_t type = 0)
      : fault(f), error(err), line(lineNumber), address(at), recordType(type) {}

  HexFault fault = HexFault::None;
  int error = 0;            // the system's code of CannotOpen, IsDirectory and CannotRead
  std::uint32_t line = 0;   // 1-based record number, where the fault has one
  std::uint32_t address = 0;
  std::uint8_t recordType = 0;
  bool lfLineEnds = false;  // NoCr found a bare LF where the CR belongs
  std::uint32_t sectorSize = 0;  // with BadSectorSize
  explicit operator bool() const { return fault != HexFault::None; }
};

// One decoded record.
struct HexRecord {
  std::uint8_t count = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  std::array<std::uint8_t, 255> data{};
};

// Parses the record that starts at text[pos]: ':', count, address, type,
// data, checksum, CR LF, at fixed positions (the last end record may lack its
// line end). Advances pos past it. Characters missing at the end of the text
// read as NUL, so a cut record fails its checks rather than reading on.
HexFault parseRecord(std::string_view text, std::size_t& pos, HexRecord& record, bool& lfLineEnd);

// Two records that set the same byte: the first such address, the line that set it first and the line that set it again.
struct HexOverlap {
  std::uint32_t address = 0;
  std::uint32_t firstLine = 0;
  std::uint32_t secondLine = 0;
  explicit operator bool() const { return secondLine != 0; }
};

// Parses a whole HEX text into `map` (0xFF where the text sets nothing) and
// finds its used range. `stop` is polled before each record. A byte set twice
// takes the later record's value; with `overlap`, the first such byte is told
// there (nearly always two merged images that disagree).
HexError parseHex(std::string_view text, MemoryMap& map, const std::atomic<bool>* stop = nullptr,
                  HexOverlap* overlap = nullptr);

// Reads a regular file whole. Anything else (a FIFO, a device, a directory) is
// refused before a byte is read, so that a path that would block cannot hang
// the load. The path is UTF-8 (hex_file_posix.cpp, hex_file_win32.cpp).
HexError readHexFile(const std::string& path, std::string& contents);

// A file that fills the whole map with 1-byte records is under 5 MB.
inline constexpr long long kMaxHexFileSize = 64 * 1024 * 1024;

// The image of one load: read once, into memory, so the image checked is the
// image sent even if the file changes meanwhile.
class HexReader {
 public:
  HexReader(std::string path, std::uint32_t sectorSize) : path_(std::move(path)), map_(sectorSize) {}

  void setStopFlag(const std::atomic<bool>& stopRequested) { stopRequested_ = &stopRequested; }
  HexError readFile();

  const MemoryMap& map() const { return map_; }
  // Records that set the same byte, in the file last read.
  const HexOverlap& overlap() const { return overlap_; }
  // The file's bytes as read.
  const std::string& contents() const { return contents_; }

 private:
  std::string path_;
  MemoryMap map_;
  std::string contents_;
  HexOverlap overlap_;
  const std::atomic<bool>* stopRequested_ = nullptr;
};

}  // namespace proshivon
