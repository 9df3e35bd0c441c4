/*
 * Exercises the HEX loader end to end: HexReader reads a temporary file, parseHex parses text held
 * in memory, and lookOfFile classifies contents that are no HEX. Each refusal goes through
 * showRefusal, so one message box lands on RecordingDisplay with the text, caption and icon from
 * messages::hexErrorMessage. Successful reads are checked in the MemoryMap: the image bytes, the
 * used range widened to whole sectors, and the first overlap report. The HexReaderTest fixture
 * writes a file named after the test, builds a fresh reader with the chosen sector size, and hands
 * it the shared stop flag before readFile. Platform branches check paths that cannot be opened or
 * are no regular file.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include "link/win32_line_system.h"
#else
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/file_look.h"
#include "image/hex_reader.h"
#include "loader/messages.h"
#include "support/hex_builder.h"
#include "support/recording_display.h"
#include "util/system_text.h"

using namespace proshivon;
using proshivon::test::RecordingDisplay;

namespace {

// A refusal shown as the window shows it: the text table's message box.
void showRefusal(RecordingDisplay& display, const HexError& e) {
  // An error with no text gets no box. A success gives no box this way, and neither does a stop,
  // although read() returns false for it.
  const messages::Message m = messages::hexErrorMessage(e);
  if (!m.text.empty()) display.messageBox(m.text, m.caption, m.icon);
}

class HexReaderTest : public ::testing::Test {
 protected:
  std::string write(const std::string& content) {
    std::ofstream(path_, std::ios::binary) << content;
    return path_;
  }
  // Reads `content` with the given sector size, showing a refusal as the loader does.
  bool read(const std::string& content, std::uint32_t sectorSize = 256) {
    // The reader is rebuilt on every call, so nothing carries over from an earlier read. The stop
    // flag is handed over before readFile so that a flag set beforehand is seen during that read.
    reader_ = std::make_unique<HexReader>(write(content), sectorSize);
    reader_->setStopFlag(stop_);
    error_ = reader_->readFile();
    showRefusal(display_, error_);
    return !error_;
  }
  // Expects exactly one box. When there is none it returns an empty string, so the comparison
  // fails instead of indexing past the end.
  std::string onlyMessage() {
    EXPECT_EQ(display_.boxes.size(), 1u);
    return display_.boxes.empty() ? "" : display_.boxes[0].text;
  }
  // Removes only this test's file; tests that make extra files remove those themselves.
  void TearDown() override { std::filesystem::remove(path_); }

  // One file per test: ctest runs the tests of this file side by side.
  std::string path_ = ::testing::TempDir() + "proshivon_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".hex";
  RecordingDisplay display_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<HexReader> reader_;
  HexError error_;
};

// End-of-file record (type 01): the checksum FF is 0x100 minus the byte sum 0x01.
const std::string kEnd = ":00000001FF\r\n";

// One record, CR LF ended, with its checksum.
std::string rec(std::uint16_t address, std::uint8_t type, std::vector<std::uint8_t> data) {
  return test::hexRecord(address, type, data);
}

}  // namespace

// Worked rows. In "bad checksum on 0xFF data", 01+00+00+00+FF gives low byte 00, so 01 is wrong;
// the check is not skipped for 0xFF data. In "lower-case digit", AA with checksum 55 would be
// valid in capitals (0x100-0xAB=0x55), so lower case is refused. "unknown type" has a valid
// checksum F8 for type 07. Upper 0x0004 (type 04) and segment 0x4000*16 (type 02) both place the
// data at 0x40000, one past 0x3FFFF.
TEST_F(HexReaderTest, ReportsEveryFormatError) {
  const struct {
    const char* name;
    std::string content;
    std::string message;
  } rows[] = {
      {"empty file", "", "Попытка чтения за пределами HEX-файла!"},
      {"no end record", ":0100000000FF\r\n", "Попытка чтения за пределами HEX-файла!"},
      {"no colon", "X0100000000FF\r\n" + kEnd, "HEX- файл поврежден!Не найден ключевой символ ':'!"},
      {"LF line ends", ":0100000000FF\n:00000001FF\n", "HEX- файл поврежден!Не найден ключевой символ <CR>!"},
      {"bad checksum on 0xFF data", ":01000000FF01\r\n" + kEnd,
       "HEX- файл поврежден! Ошибка контрольной суммы строки!"},
      {"lower-case digit", ":01000000aa55\r\n" + kEnd,
       "HEX- файл поврежден! Ошибка контрольной суммы строки!"},
      {"character above F", ":01000000G055\r\n" + kEnd,
       "HEX- файл поврежден! Ошибка контрольной суммы строки!"},
      {"only end record", kEnd, "В карте памяти не найдены значения, отличные от 0xFF!"},
      {"only 0xFF data", ":02000000FFFF00\r\n" + kEnd,
       "В карте памяти не найдены значения, отличные от 0xFF!"},
      {"unknown type", ":0100000700F8\r\n" + kEnd,
       "HEX- файл поврежден! Неизвестный тип записи 07 (строка 1)!"},
      {"data past 0x3FFFF", ":020000040004F6\r\n:0100000012ED\r\n" + kEnd,
       "HEX- файл поврежден! Данные за пределами памяти устройства (строка 2, адрес 0x40000)!"},
      {"segment address past the map", ":020000024000BC\r\n:01000000AA55\r\n" + kEnd,
       "HEX- файл поврежден! Данные за пределами памяти устройства (строка 2, адрес 0x40000)!"},
      // 0xFFFF0000 + 0xFFFF + 1 passes 32 bits: it must not wrap into the map.
      {"address wrapping 32 bits", rec(0, 0x04, {0xFF, 0xFF}) + rec(0xFFFF, 0x00, {0xAA, 0xBB}) + kEnd,
       "HEX- файл поврежден! Данные за пределами памяти устройства (строка 2, адрес 0xFFFFFFFF)!"},
  };
  // Boxes are cleared per row so onlyMessage sees this row's box alone; SCOPED_TRACE names the
  // failing row.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    display_.boxes.clear();
    EXPECT_FALSE(read(r.content));
    EXPECT_EQ(onlyMessage(), r.message);
  }
}

// A file holding only the end record is refused with the Information icon and an empty caption; an
// empty file is refused with the Error icon.
TEST_F(HexReaderTest, MessagesUseTheRightIconAndTheApplicationCaption) {
  EXPECT_FALSE(read(kEnd));
  ASSERT_EQ(display_.boxes.size(), 1u);
  EXPECT_EQ(display_.boxes[0].icon, IconKind::Information);
  EXPECT_EQ(display_.boxes[0].caption, "");
  display_.boxes.clear();
  EXPECT_FALSE(read(""));
  EXPECT_EQ(display_.boxes[0].icon, IconKind::Error);
}

#ifdef _WIN32
// The open failure keeps the system code in e.error, and the shown text is the system's own text
// for that code.
TEST_F(HexReaderTest, MissingFileShowsTheSystemText) {
  HexReader reader("C:\\nonexistent\\fw.hex", 256);
  const HexError e = reader.readFile();
  EXPECT_EQ(e.fault, HexFault::CannotOpen);
  EXPECT_EQ(e.error, ERROR_PATH_NOT_FOUND);
  showRefusal(display_, e);
  EXPECT_EQ(onlyMessage(), systemErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(display_.boxes[0].icon, IconKind::Information);
}

TEST_F(HexReaderTest, RefusesWhatIsNoRegularFileWithoutReadingIt) {
  // A pipe whose writer never writes would block a read forever.
  const HANDLE pipe = ::CreateNamedPipeW(L"\\\\.\\pipe\\proshivon_hex_test", PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  // The pipe must exist before the reader tries it, or the row would test a missing file instead.
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const struct {
    std::string path;
    HexFault fault;
    std::string message;
  } rows[] = {
      {"\\\\.\\pipe\\proshivon_hex_test", HexFault::NotRegularFile, "HEX- файл не является обычным файлом!"},
      {"NUL", HexFault::NotRegularFile, "HEX- файл не является обычным файлом!"},
      {::testing::TempDir(), HexFault::IsDirectory, systemErrorText(ERROR_DIRECTORY)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    display_.boxes.clear();
    ::SetLastError(0);  // a stale code must not show through
    // A temporary reader per row; only the fault kind and the shown text are checked.
    const HexError e = HexReader(r.path, 256).readFile();
    EXPECT_EQ(e.fault, r.fault);
    showRefusal(display_, e);
    EXPECT_EQ(onlyMessage(), r.message);
  }
  ::CloseHandle(pipe);
}

#else
// The shown text is the C library's text for ENOENT, with the Information icon.
TEST_F(HexReaderTest, MissingFileShowsTheSystemText) {
  HexReader reader("/nonexistent/fw.hex", 256);
  const HexError e = reader.readFile();
  EXPECT_EQ(e.fault, HexFault::CannotOpen);
  showRefusal(display_, e);
  EXPECT_EQ(onlyMessage(), std::strerror(ENOENT));
  EXPECT_EQ(display_.boxes[0].icon, IconKind::Information);
}

TEST_F(HexReaderTest, RefusesWhatIsNoRegularFileWithoutReadingIt) {
  // A FIFO with no writer would block an open for reading forever.
  const std::string fifo = path_ + ".fifo";
  // mkfifo must succeed, or the first row would test a missing path instead of a FIFO.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    HexFault fault;
    std::string message;
  } rows[] = {
      {fifo, HexFault::NotRegularFile, "HEX- файл не является обычным файлом!"},
      {"/dev/zero", HexFault::NotRegularFile, "HEX- файл не является обычным файлом!"},
      {::testing::TempDir(), HexFault::IsDirectory, std::strerror(EISDIR)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    display_.boxes.clear();
    errno = 0;  // a stale errno must not show through
    const HexError e = HexReader(r.path, 256).readFile();
    EXPECT_EQ(e.fault, r.fault);
    showRefusal(display_, e);
    EXPECT_EQ(onlyMessage(), r.message);
  }
  // The FIFO lies outside path_, so TearDown would leave it behind.
  std::filesystem::remove(fifo);
}

#endif

TEST(HexParse, LfLineEndsAreToldApartAndTheLineIsKept) {
  MemoryMap map(256);
  const std::string text = ":0100000012ED\r\n:0100010034CA\n:00000001FF\n";
  const HexError e = parseHex(text, map);
  EXPECT_EQ(e.fault, HexFault::NoCr);
  EXPECT_EQ(e.line, 2u);
  EXPECT_TRUE(e.lfLineEnds);
  EXPECT_FALSE(parseHex(":0100000012ED\r\r:00000001FF\r\n", map).lfLineEnds);
}

// A refused file is told by what it looks like, so the operator learns how to
// convert it; a HEX file with a fault in it stays a HEX file.
TEST(FileLookTest, TellsWhatAFileThatIsNoHexLooksLike) {
  // Whitespace and line ends alone count as Empty. A UTF-8 BOM before an S1 line is still SRecord.
  // A NUL byte makes Binary even with a colon present. ":10000000FFFF" claims 16 bytes but holds
  // 2, yet still looks like Intel HEX, because the look is not a validation. UTF-8 Cyrillic counts
  // as Text, not Binary.
  const struct {
    std::string contents;
    FileLook look;
  } cases[] = {
      {"", FileLook::Empty},
      {"\r\n \r\n", FileLook::Empty},
      {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), FileLook::Elf},
      {"S00F000068656C6C6F202020202000003C\r\n", FileLook::SRecord},
      {"\xEF\xBB\xBFS1130000000102030405060708090A0B0C0D0E0F64\r\n", FileLook::SRecord},
      {std::string("\x12\x34\0\x56:", 5), FileLook::Binary},
      {std::string(100, '\x01'), FileLook::Binary},
      {":10000000FFFF\r\n", FileLook::IntelHex},
      {"\r\n:00000001FF\r\n", FileLook::IntelHex},
      {"Sector 1\r\n", FileLook::Text},
      {"привет\r\n", FileLook::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(lookOfFile(c.contents), c.look) << c.contents;
}

// After readFile the file is rewritten with 0x34. The image still holds 0x12 and contents() still
// holds the first text, so both come from the single read.
TEST(HexParse, TheFileIsReadOnceTheImageIsWhatWasRead) {
  const std::string path = ::testing::TempDir() + "proshivon_once.hex";
  std::ofstream(path, std::ios::binary) << ":0100000012ED\r\n:00000001FF\r\n";
  HexReader reader(path, 256);
  ASSERT_FALSE(reader.readFile());
  std::ofstream(path, std::ios::binary) << ":0100000034CB\r\n:00000001FF\r\n";
  EXPECT_EQ(reader.map().image[0], 0x12);
  EXPECT_EQ(reader.contents(), ":0100000012ED\r\n:00000001FF\r\n");
  std::filesystem::remove(path);
}

// Rows 1 and 2 hold one 0x00 byte at 0x01FF and at 0x0200; with 256-byte sectors the ranges become
// 0x0100..0x01FF and 0x0200..0x02FF. Row 3: 0x200F lies in the sector 0x2000..0x23FF, so the range
// runs from 0x0000 to 0x23FF, which is 9 KiB.
TEST_F(HexReaderTest, UsedRangeCoversWholeSectors) {
  const struct {
    std::string content;
    std::uint32_t sectorSize, first, last;
  } rows[] = {
      {":0101FF0000FF\r\n" + kEnd, 256, 0x0100, 0x01FF},
      {":0102000000FD\r\n" + kEnd, 256, 0x0200, 0x02FF},
      // 0x0000..0x000F and 0x2000..0x200F with 1 KiB sectors: nine sectors.
      {":10000000000102030405060708090A0B0C0D0E0F78\r\n:10200000000102030405060708090A0B0C0D0E0F58\r\n" +
           kEnd,
       1024, 0x0000, 0x23FF},
  };
  for (const auto& r : rows) {
    // On failure the refusal text is printed with the assertion.
    ASSERT_TRUE(read(r.content, r.sectorSize)) << (display_.boxes.empty() ? "" : display_.boxes[0].text);
    EXPECT_EQ(reader_->map().firstAddress, r.first);
    EXPECT_EQ(reader_->map().lastAddress, r.last);
  }
}

// The type 05 record (four bytes) is accepted and leaves the image alone. The highest byte 0x20010
// rounds up to 0x200FF with 256-byte sectors.
TEST_F(HexReaderTest, ExtendedAddressesAreApplied) {
  // Type 04 with 0000 changes nothing; later, upper 0x0002 moves data to 0x2xxxx.
  ASSERT_TRUE(
      read(":020000040000FA\r\n:0100100011DE\r\n:020000040002F8\r\n:0100100022CD\r\n"
           ":020000021000EC\r\n:0100200033AC\r\n:0400000500001234B1\r\n" +
           kEnd));
  const auto& img = reader_->map().image;
  EXPECT_EQ(img[0x00010], 0x11);
  EXPECT_EQ(img[0x20010], 0x22);
  EXPECT_EQ(img[0x10020], 0x33);  // segment 0x1000 * 16 + 0x20
  EXPECT_EQ(img[0x00020], 0xFF);  // nothing folded into low memory
  EXPECT_EQ(reader_->map().firstAddress, 0x00000u);
  EXPECT_EQ(reader_->map().lastAddress, 0x200FFu);
}

TEST(HexParse, OverlappingRecordsLoadAsBeforeAndTheFirstOverlapIsTold) {
  const struct {
    const char* name;
    std::string text;
    HexOverlap overlap;
    std::uint32_t address;  // a byte set twice (or not), and its value after the parse
    std::uint8_t value;
  } rows[] = {
      {"adjacent records", rec(0x0100, 0, {1, 2}) + rec(0x0102, 0, {3, 4}) + rec(0x00FE, 0, {5, 6}) + kEnd, {}, 0x0102,
       3},
      {"partial overlap, the later record wins",
       rec(0x0100, 0, {1, 2, 3, 4}) + rec(0x0200, 0, {9}) + rec(0x0102, 0, {7, 8, 9}) + kEnd, {0x0102, 1, 3},
       0x0103, 8},
      {"the same bytes written again", rec(0x0100, 0, {1, 2}) + rec(0x0100, 0, {1, 2}) + kEnd, {0x0100, 1, 2}, 0x0101,
       2},
      {"the first overlap only, and the first line that set its byte",
       rec(0x0010, 0, {1}) + rec(0x0020, 0, {2}) + rec(0x001F, 0, {3, 4}) + rec(0x0010, 0, {5}) +
           rec(0x0020, 0, {6}) + kEnd,
       {0x0020, 2, 3}, 0x0020, 6},
      {"one address through a segment and an upper-address record",
       rec(0, 0x04, {0x00, 0x01}) + rec(0x0010, 0, {0x11}) + rec(0, 0x02, {0x10, 0x00}) + rec(0x0010, 0, {0x22}) +
           kEnd,
       {0x10010, 2, 4}, 0x10010, 0x22},
      {"data in the end record", rec(0x0100, 0, {1}) + rec(0x0100, 0x01, {2}), {0x0100, 1, 2}, 0x0100, 2},
  };
  // One map is reused across rows, which also checks that no row's bytes leak into the next.
  MemoryMap map(256);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    HexOverlap overlap{1, 2, 3};  // a stale report must not show through
    // A false HexError means the parse succeeded; an overlap is never a refusal.
    ASSERT_FALSE(parseHex(r.text, map, nullptr, &overlap));
    EXPECT_EQ(bool(overlap), bool(r.overlap));
    EXPECT_EQ(overlap.address, r.overlap.address);
    EXPECT_EQ(overlap.firstLine, r.overlap.firstLine);
    EXPECT_EQ(overlap.secondLine, r.overlap.secondLine);
    EXPECT_EQ(map.image[r.address], r.value);
  }
}

TEST_F(HexReaderTest, TheReaderTellsTheOverlapOfTheFileLastRead) {
  ASSERT_TRUE(read(":020000040003F7\r\n" + rec(0xFFF0, 0, {1, 2}) + rec(0xFFF1, 0, {3}) + kEnd));
  EXPECT_EQ(reader_->overlap().address, 0x3FFF1u);
  EXPECT_EQ(reader_->overlap().firstLine, 2u);
  EXPECT_EQ(reader_->overlap().secondLine, 3u);
  EXPECT_TRUE(display_.boxes.empty());  // a warning, never a refusal
  // Rewriting the file and reading again with the same reader must clear the overlap from the
  // earlier read.
  std::ofstream(path_, std::ios::binary) << rec(0, 0, {1}) + kEnd;
  ASSERT_FALSE(reader_->readFile());
  EXPECT_FALSE(reader_->overlap());
}

TEST(HexParse, AReusedMapHoldsOnlyTheLastText) {
  // Each text follows the one before in the same map: bytes and overlaps of an
  // earlier text, even of one that was refused half-way, must not remain.
  const struct {
    std::string text;
    bool ok;
    std::uint32_t first, last, overlapLine;
  } rows[] = {
      {rec(0, 0x04, {0, 3}) + rec(0xFF00, 0, {0x42}) + rec(0, 0x04, {0, 0}) + rec(0x0010, 0, {0x41}) + kEnd, true,
       0x00000, 0x3FFFF, 0},
      {rec(0x0010, 0, {0x43}) + rec(0x0400, 0, {0x43}) + rec(0x0400, 0, {0x44}) + kEnd, true, 0x0000, 0x04FF, 3},
      {rec(0x0400, 0, {0x45}) + rec(0x0800, 0, {0x46}) + ":0100000700F8\r\n", false, 0, 0, 0},
      {rec(0x0300, 0, {0xFF}) + rec(0x0800, 0, {0x47}) + rec(0x0C00, 0, {0xFF}) + kEnd, true, 0x0800, 0x08FF, 0},
      {rec(0x0300, 0, {0xFF}) + kEnd, false, 0, 0, 0},
  };
  MemoryMap map(256);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    HexOverlap overlap;
    const HexError e = parseHex(rows[i].text, map, nullptr, &overlap);
    ASSERT_EQ(!e, rows[i].ok);
    EXPECT_EQ(overlap.secondLine, rows[i].overlapLine);
    // The same text parsed into a new map must give the same image, refused or not, so nothing of
    // the earlier text may remain.
    MemoryMap fresh(256);
    parseHex(rows[i].text, fresh);
    EXPECT_TRUE(map.image == fresh.image);
    if (rows[i].ok) {
      EXPECT_EQ(map.firstAddress, rows[i].first);
      EXPECT_EQ(map.lastAddress, rows[i].last);
    }
  }
}

TEST_F(HexReaderTest, AcceptsLongRecordsAndALastLineWithoutLineEnd) {
  // A record with the largest length 0xFF. The checksum is the two's complement of the low byte of
  // the sum: 0xFF for the length plus 255 times 0xAB, with the address and type adding zero.
  std::string line = ":FF000000";
  unsigned sum = 0xFF;
  for (int i = 0; i < 255; ++i) {
    line += "AB";
    sum += 0xAB;
  }
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  line += std::string(cs) + "\r\n";
  // The end record has no CR LF after it and is still accepted.
  ASSERT_TRUE(read(line + ":00000001FF"));
  // The record fills bytes 0..254, so byte 255 keeps the erased value 0xFF.
  EXPECT_EQ(reader_->map().image[254], 0xAB);
  EXPECT_EQ(reader_->map().image[255], 0xFF);
}

TEST_F(HexReaderTest, StopEndsReadingSilently) {
  // With the flag set before the read, readFile fails and no box is shown.
  stop_ = true;
  EXPECT_FALSE(read(":0100000012ED\r\n" + kEnd));
  EXPECT_TRUE(display_.boxes.empty());
}

TEST_F(HexReaderTest, RefusesUnusableSectorSizes) {
  // Each size (0, 3 and 0x80000) is refused with the same text, naming the size in bytes.
  for (std::uint32_t size : {0u, 3u, 0x80000u}) {
    display_.boxes.clear();
    EXPECT_FALSE(read(":0100000012ED\r\n" + kEnd, size));
    EXPECT_EQ(onlyMessage(), "Недопустимый размер сектора: " + std::to_string(size) + " байт!");
  }
}
