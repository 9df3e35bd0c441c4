/*
 * Tests LoadTrace, a port listener that passes every report on to the next listener and writes
 * timed lines to a FILE. Wire bytes go in through onTraffic. Requests are decoded at once, while
 * received bytes are buffered until a whole frame or stray run can be written as one line. Load
 * events (sends, replies, time-outs, negatives, sectors, notes, faults) arrive through their own
 * calls. The fixture injects a clock built from the now field and reads the file back through
 * CapturedStream. The frame helper builds stuffed frames with crc16 and stuffFrame, so rows can be
 * written as header and payload instead of raw bytes.
 */
#include "loader/load_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/crc16.h"
#include "frame/frame_codec.h"
#include "util/system_text.h"

using namespace proshivon;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// A whole frame as it crosses the line: header, payload, FCS, flags, escaped.
Bytes frame(const Bytes& head, const Bytes& payload = {}, bool fcsHighFirst = false) {
  // The FCS covers the header and payload and goes low byte first unless fcsHighFirst is set. The
  // unescaped frame plus two flags must fit kFrameBufferSize before stuffFrame escapes it in place
  // and returns the new length.
  Bytes body = head;
  body.insert(body.end(), payload.begin(), payload.end());
  const std::uint16_t fcs = crc16(body.data(), static_cast<std::uint32_t>(body.size()));
  const auto lo = static_cast<std::uint8_t>(fcs & 0xFF), hi = static_cast<std::uint8_t>(fcs >> 8);
  body.push_back(fcsHighFirst ? hi : lo);
  body.push_back(fcsHighFirst ? lo : hi);
  Bytes buf(kFrameBufferSize);
  buf[0] = kFlag;
  std::memcpy(buf.data() + 1, body.data(), body.size());
  buf[body.size() + 1] = kFlag;
  buf.resize(stuffFrame(buf.data(), static_cast<std::uint32_t>(body.size() + 2)));
  return buf;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Upper-case pairs separated by single spaces; buf holds " XX" and its terminator.
std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (const std::uint8_t x : b) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", x);
    s += buf;
  }
  return s;
}

// Reports of the port as the next listener sees them.
struct RecordingListener : PortListener {
  void onActivity(Direction d) override {
    seen.push_back(d == Direction::In ? "activity in" : "activity out");
  }
  void onLinkFault(LinkFault, int error) override { seen.push_back("fault " + std::to_string(error)); }
  void onTraffic(Direction, const std::uint8_t* data, std::size_t length, std::uint32_t baud) override {
    seen.push_back("traffic " + hex(Bytes(data, data + length)) + " at " + std::to_string(baud));
  }
  std::vector<std::string> seen;
};

// A stream whose text can be read back while it is written: a binary file in
// the temporary folder (open_memstream is not on every system).
class CapturedStream {
 public:
  // The file name carries the suite and test names, so tests running side by side do not share a
  // file; "w+b" allows reading it back while it is written.
  CapturedStream() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "proshivon_trace_" + test->test_suite_name() + "_" + test->name() + ".txt";
    file_ = std::fopen(path_.c_str(), "w+b");
  }
  ~CapturedStream() {
    if (file_) std::fclose(file_);
    std::remove(path_.c_str());
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  // Flushes, takes the end offset as the size, reads from the start, then seeks back to the end so
  // later writes still append; a negative offset gives empty text.
  std::string text() const {
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string out(static_cast<std::size_t>(end > 0 ? end : 0), '\0');
    std::rewind(file_);
    out.resize(std::fread(out.data(), 1, out.size(), file_));
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

class LoadTraceTest : public ::testing::Test {
 protected:
  LoadTraceTest() {
    // The clock returns the steady_clock epoch plus now, so a test sets the trace time by
    // assigning now.
    trace.emplace(out_.get(), &next, [this] { return std::chrono::steady_clock::time_point{} + now; });
  }
  // out_ is declared last and so would be destroyed first; resetting the trace here lets whatever
  // it writes at its end still reach an open file.
  ~LoadTraceTest() override { trace.reset(); }

  // Every line after the header.
  std::vector<std::string> lines() {
    std::istringstream in(out_.text());
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    // The first line is the header.
    return all.empty() ? all : std::vector<std::string>(all.begin() + 1, all.end());
  }
  // The received lines from the raw bytes on ("7E 55 ...  | reply ..."), at 1200 bit/s.
  std::vector<std::string> received() {
    std::vector<std::string> r;
    for (const std::string& l : lines()) {
      const auto at = l.find(" < 1200  ");
      // Lines that are not received at 1200 bit/s are kept with a marker, so a mismatch shows the
      // whole line.
      r.push_back(at == std::string::npos ? "not received: " + l : l.substr(at + 9));
    }
    return r;
  }
  // Feeds the bytes in pieces of chunk bytes, with a shorter last piece.
  void receive(const Bytes& b, std::size_t chunk) {
    for (std::size_t i = 0; i < b.size(); i += chunk)
      trace->onTraffic(Direction::In, b.data() + i, std::min(chunk, b.size() - i), 1200);
  }
  static std::string decoded(const std::string& line) {
    const auto at = line.find("  | ");
    return at == std::string::npos ? "no decode: " + line : line.substr(at + 4);
  }

  std::chrono::microseconds now{0};
  RecordingListener next;
  std::optional<LoadTrace> trace;

 private:
  CapturedStream out_;
};

// flag, identify 0x20, address 00 00, FCS C6 86, flag.
const Bytes kIdentify = {0x7E, 0x20, 0x00, 0x00, 0xC6, 0x86, 0x7E};

}  // namespace

TEST_F(LoadTraceTest, RequestsAreDecodedFromTheirStuffedBytes) {
  // 1234 µs is printed as 0.001234, in a field 12 wide with six decimals.
  now = 1234us;
  trace->onTraffic(Direction::Out, kIdentify.data(), kIdentify.size(), 1200);
  ASSERT_EQ(
      lines().at(0),
      "    0.001234 > 1200  7E 20 00 00 C6 86 7E  | request identify (0x20) address 0x0000 payload 0 bytes "
      "FCS ok");

  Bytes badFcs = kIdentify;
  badFcs[5] ^= 0x01;
  const struct {
    Bytes wire;
    std::string decoded;
  } rows[] = {
      // The address low byte 0x7E travels escaped.
      {frame({0x24, 0x7E, 0x01}, {0, 0, 0, 0}), "request blank (0x24) address 0x017E payload 4 bytes FCS ok"},
      {frame({0x30, 0x12, 0x00}, Bytes(256, 0x7D)),
       "request sector (0x30) address 0x0012 payload 256 bytes FCS ok"},
      {frame({0x21, 0x00, 0x00}, {4, 8, 0, 4, 0, 0, 0}),
       "request params (0x21) address 0x0000 payload 7 bytes FCS ok"},
      {badFcs, "request identify (0x20) address 0x0000 payload 0 bytes FCS bad"},
      {frame({0x41, 0x00, 0x00}), "request unknown 0x41 address 0x0000 payload 0 bytes FCS ok"},
      {{0x7E, 0x22, 0x7E}, "request too short"},
  };
  for (const auto& r : rows) {
    trace->onTraffic(Direction::Out, r.wire.data(), r.wire.size(), 9600);
    const std::string line = lines().back();
    EXPECT_NE(line.find("> 9600  " + hex(r.wire) + "  | "), std::string::npos) << line;
    EXPECT_EQ(decoded(line), r.decoded);
  }
}

TEST_F(LoadTraceTest, AReplyGivesOneLineHoweverItIsSplit) {
  // Escaped payload bytes, so that some splits fall between an escape and its partner.
  const Bytes reply = frame({0x55, 0x20, 0x00, 0x00}, {0x01, 0x7E, 0x7D, 0x02});
  const std::string expected =
      "    0.000000 < 1200  " + hex(reply) +
      "  | reply ok (0x55) to identify (0x20) address 0x0000 payload 4 bytes FCS good";
  // The same reply fed six times, each time split differently; every feed must give exactly one
  // identical line, and the time stays at 0.
  const std::size_t chunks[] = {reply.size(), 1, 2, 3, 5, reply.size() - 1};
  for (const std::size_t chunk : chunks) receive(reply, chunk);
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), std::size(chunks));
  for (const std::string& line : got) EXPECT_EQ(line, expected);
}

TEST_F(LoadTraceTest, ReplyFieldsAndFcsCheck) {
  // Index 5 is the FCS low byte, since none of the first four bytes need escaping.
  Bytes badFcs = frame({0x55, 0x20, 0x00, 0x00});
  badFcs[5] ^= 0x40;
  Bytes badPayload = frame({0x55, 0x20, 0x00, 0x00}, {0x10, 0x11});
  // With a payload, index 5 is the first payload byte 0x10, so the FCS no longer matches.
  badPayload[5] ^= 0x01;
  const struct {
    Bytes wire;
    std::string decoded;
  } rows[] = {
      {frame({0x55, 0x22, 0x00, 0x00}),
       "reply ok (0x55) to end (0x22) address 0x0000 payload 0 bytes FCS good"},
      {frame({0x55, 0x22, 0x00, 0x00}, {}, true),
       "reply ok (0x55) to end (0x22) address 0x0000 payload 0 bytes FCS good, high byte first"},
      {badFcs, "reply ok (0x55) to identify (0x20) address 0x0000 payload 0 bytes FCS damaged"},
      {badPayload, "reply ok (0x55) to identify (0x20) address 0x0000 payload 2 bytes FCS damaged"},
      {frame({0xF3, 0x30, 0x12, 0x00}),
       "reply negative 0xF3 write fault to sector (0x30) address 0x0012 payload 0 bytes FCS good"},
      {frame({0xF7, 0x24, 0x7E, 0x7D}),
       "reply negative 0xF7 to blank (0x24) address 0x7D7E payload 0 bytes FCS good"},
      // Cut off before its FCS, and a flag pair around a single byte.
      {{0x7E, 0x55, 0x20, 0x00, 0x00, 0x7E},
       "reply ok (0x55) to identify (0x20) address 0x0000 FCS too short"},
      {{0x7E, 0x13, 0x7E}, "reply unknown 0x13 FCS too short"},
  };
  for (const auto& r : rows) {
    receive(r.wire, r.wire.size());
    const std::string line = received().back();
    EXPECT_EQ(line.substr(0, line.find("  | ")), hex(r.wire));
    EXPECT_EQ(decoded(line), r.decoded);
  }
}

TEST_F(LoadTraceTest, BytesOutsideFramesAreShownAsStray) {
  const Bytes reply = frame({0x55, 0x22, 0x00, 0x00});
  const std::string replyLine =
      hex(reply) + "  | reply ok (0x55) to end (0x22) address 0x0000 payload 0 bytes FCS good";
  const struct {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::string> expected;
  } rows[] = {
      {"noise before a reply", {Bytes{0xFF, 0x00, 0x13} + reply}, {"FF 00 13  | stray 3 bytes", replyLine}},
      {"noise after a reply", {reply + Bytes{0x0A, 0x0B}}, {replyLine, "0A 0B  | stray 2 bytes"}},
      {"noise in two chunks",
       {{0x01}, Bytes{0x02} + reply},
       {"01  | stray 1 bytes", "02  | stray 1 bytes", replyLine}},
      {"idle flags before a reply", {{0x7E, 0x7E}, reply}, {"7E 7E " + replyLine}},
      {"two replies back to back", {reply + reply}, {replyLine, replyLine}},
  };
  for (const auto& r : rows) {
    // Only the lines added by this row are compared, since the trace keeps running across rows.
    const std::size_t before = received().size();
    for (const Bytes& c : r.chunks) receive(c, c.size());
    const std::vector<std::string> got = received();
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()),
              r.expected)
        << r.name;
  }
}

TEST_F(LoadTraceTest, AFrameThatNeverClosesIsShownAndDropped) {
  // The longest frame that fits the port's buffer still closes.
  const Bytes longest = Bytes{0x7E} + Bytes(kFrameBufferSize - 2, 0x11) + Bytes{0x7E};
  // One byte more: written out as stray, and what follows is a fresh start.
  const Bytes endless = Bytes{0x7E} + Bytes(kFrameBufferSize - 1, 0x11);
  const Bytes reply = frame({0x55, 0x22, 0x00, 0x00});
  // The endless frame is cut at the buffer size, so the reply's opening flag starts a fresh frame.
  receive(longest + endless + reply, 1000);
  // Cut by a pulled cable: written out when the trace ends.
  receive({0x7E, 0x55, 0x30}, 3);
  // Ending the trace writes out the three bytes still held.
  trace.reset();
  const std::vector<std::string> got = received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(decoded(got[0]),
            "reply unknown 0x11 to unknown 0x11 address 0x1111 payload 4088 bytes FCS damaged");
  EXPECT_EQ(got[1], hex(endless) + "  | stray 4096 bytes (no closing flag)");
  EXPECT_EQ(decoded(got[2]), "reply ok (0x55) to end (0x22) address 0x0000 payload 0 bytes FCS good");
  EXPECT_EQ(got[3], "7E 55 30  | stray 3 bytes (unfinished frame)");
}

TEST_F(LoadTraceTest, EventsAreWrittenInOrderWithTheirTimes) {
  const Bytes sector = frame({0x30, 0x01, 0x00}, Bytes(256, 0));
  Bytes request = sector;
  // Unstuffed: 1 + 3 + 256 + 2 + 1 = 263 bytes, the size the send line reports.
  request.resize(unstuffFrame(request.data(), static_cast<std::uint32_t>(request.size())));
  trace->onLineRate(1200);
  now = 12'345'678us;
  trace->onSend(LoadStep::Identify, {kIdentify.data(), kIdentify.size()}, 1);
  trace->onTimeout(LoadStep::Identify, 1);
  trace->onReply(LoadStep::Identify, FrameCheck::Damaged, 0x55);
  trace->onTransactionEnd(LoadStep::Identify, Outcome::Success);
  now = 3600s;
  trace->onLineRate(9600);
  trace->onSend(LoadStep::WriteSectors, request, 2);
  trace->onNegative(LoadStep::WriteSectors, 0xF3, true);
  trace->onSector(0x100, false);
  trace->onSector(0x200, true);
  trace->onNegative(LoadStep::EndLoad, 0xF0, false);
  trace->onTransactionEnd(LoadStep::EndLoad, Outcome::Refused);
  // The newline in the note is written as \x0A, so one event stays one line.
  trace->note("file C:\\fw\nx.hex");
  trace->onLinkFault(LinkFault::LineLost, 5);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "    0.000000 * rate 1200",
                "   12.345678 * send identify attempt 1: identify (0x20) address 0x0000, 7 bytes unescaped",
                "   12.345678 * time-out identify, 1 so far",
                "   12.345678 * reply taken identify: FCS damaged, status ok (0x55)",
                "   12.345678 * transaction identify ended: success",
                " 3600.000000 * rate 9600",
                " 3600.000000 * send sectors attempt 2: sector (0x30) address 0x0001, 263 bytes unescaped",
                " 3600.000000 * negative sectors: status negative 0xF3 write fault, retried",
                " 3600.000000 * sector at byte 0x00100 written",
                " 3600.000000 * sector at byte 0x00200 blank",
                " 3600.000000 * negative end of load: status negative 0xF0 bad packet, given up",
                " 3600.000000 * transaction end of load ended: refused",
                " 3600.000000 # file C:\\fw\\x0Ax.hex",
                // The system's own text for its code (EIO; ERROR_ACCESS_DENIED on Windows).
                " 3600.000000 ! line lost (error 5: " + systemErrorText(5) + ")",
            }));
}

TEST_F(LoadTraceTest, ThePortsReportsGoOnToTheNextListener) {
  trace->onActivity(Direction::In);
  trace->onActivity(Direction::Out);
  trace->onLinkFault(LinkFault::WriteFailed, 0);
  trace->onTraffic(Direction::In, kIdentify.data(), 3, 1200);
  // The three received bytes are an unclosed frame and write no line yet; the sent request writes
  // one, so the file holds the fault line and that request.
  trace->onTraffic(Direction::Out, kIdentify.data(), kIdentify.size(), 9600);
  EXPECT_EQ(next.seen,
            (std::vector<std::string>{"activity in", "activity out", "fault 0", "traffic 7E 20 00 at 1200",
                                      "traffic 7E 20 00 00 C6 86 7E at 9600"}));
  // Lamps are the next listener's business; a fault without an error number has none.
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "    0.000000 ! write failed");
}

// The reader, the writer and the load worker write at once: every line whole
// and in time order, every frame found. Run under ThreadSanitizer too.
TEST(LoadTraceThreads, LinesFromSeveralThreadsStayWhole) {
  CapturedStream out;
  const Bytes reply = frame({0x55, 0x20, 0x00, 0x00}, {1, 2, 3});
  constexpr int kEach = 200;
  {
    LoadTrace trace(out.get());
    std::thread reader([&] {
      for (int i = 0; i < kEach; ++i)
        for (const std::uint8_t b : reply) trace.onTraffic(Direction::In, &b, 1, 9600);
    });
    std::thread writer([&] {
      for (int i = 0; i < kEach; ++i)
        trace.onTraffic(Direction::Out, kIdentify.data(), kIdentify.size(), 9600);
    });
    // The main thread plays the load worker, while the other two threads feed traffic at the same
    // time.
    for (int i = 0; i < kEach; ++i) trace.onTimeout(LoadStep::WriteSectors, i);
    reader.join();
    writer.join();
  }
  std::istringstream in(out.text());
  std::map<std::string, int> expected = {
      {"> 9600  " + hex(kIdentify) + "  | request identify (0x20) address 0x0000 payload 0 bytes FCS ok",
       kEach},
      {"< 9600  " + hex(reply) +
           "  | reply ok (0x55) to identify (0x20) address 0x0000 payload 3 bytes FCS good",
       kEach}};
  for (int i = 0; i < kEach; ++i) expected["* time-out sectors, " + std::to_string(i) + " so far"] = 1;
  std::map<std::string, int> got;
  std::string line;
  std::getline(in, line);  // the header
  double last = 0;
  while (std::getline(in, line)) {
    // Each line holds a 12-character time with its point at index 5, then a space; the rest, from
    // index 13, is counted.
    ASSERT_TRUE(line.size() > 13 && line[5] == '.' && line[12] == ' ') << line;
    // Times are taken under the lock, so the file reads in time order.
    const double t = std::stod(line.substr(0, 12));
    EXPECT_GE(t, last) << line;
    last = t;
    ++got[line.substr(13)];
  }
  EXPECT_EQ(got, expected);
}
