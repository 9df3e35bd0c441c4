// The link on its Win32 system seam: line settings, typed open failures,
// overlapped reads and writes, faults, and stop → wake → join with every
// pending operation cancelled first.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "link/link_timeouts.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "loader/messages.h"
#include "loader/port_reporter.h"
#include "support/fake_win32_line.h"
#include "support/link_exchange_tests.h"
#include "support/link_frames.h"
#include "support/recording_display.h"
#include "util/system_text.h"

using namespace proshivon;
using namespace std::chrono_literals;
using proshivon::test::FakeWin32Line;
using proshivon::test::RecordingDisplay;
using proshivon::test::Bytes;

namespace {

class Win32LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { port_.setListener(&reporter_); }
  void TearDown() override { port_.setListener(nullptr); }
  OpenResult open(std::uint32_t rate = 1200) { return port_.open(portDevice(3), rate); }

  FakeWin32Line line_;
  RecordingDisplay display_;
  PortReporter reporter_{display_};
  SerialPort port_{line_};
};

// The exchange on the Win32 fake.
struct Win32Rig {
  static constexpr int kQuickSends = 500;
  Win32Rig() { port.setListener(&reporter); }
  ~Win32Rig() { port.setListener(nullptr); }
  OpenResult open() { return port.open(portDevice(3), 1200); }
  Bytes receive(std::size_t count) { return line.receive(count); }
  void send(const Bytes& bytes) { line.send(bytes); }
  void unplug() { line.unplug(); }

  FakeWin32Line line;
  RecordingDisplay display;
  PortReporter reporter{display};
  SerialPort port{line};
};

}  // namespace

namespace proshivon::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, LinkExchange, ::testing::Types<Win32Rig>);
}  // namespace proshivon::test

TEST(ReadInterval, TwentyCharactersOfEightBitsNeverZero) {
  for (auto [speed, ms] : {std::pair{1200u, 133u}, {9600u, 16u}, {115200u, 1u}, {1000000u, 1u}})
    EXPECT_EQ(readIntervalMs(speed), ms) << speed;
}

TEST_F(Win32LinkTest, OpensRawWithTheReadIntervalAndPutsTheFoundSettingsBack) {
  {
    SerialPort port(line_);
    ASSERT_TRUE(port.open(PortAddress::numbered(12).device, 1200).ok());
    EXPECT_EQ(line_.lastPath(), L"\\\\.\\COM12");
    DCB s = line_.state();
    EXPECT_EQ(s.BaudRate, 1200u);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, NOPARITY);
    EXPECT_EQ(s.StopBits, ONESTOPBIT);
    EXPECT_TRUE(s.fBinary);
    // Left by another program, each would drop or hold back bytes.
    EXPECT_FALSE(s.fParity || s.fOutxCtsFlow || s.fOutxDsrFlow || s.fOutX || s.fInX || s.fNull ||
                 s.fErrorChar || s.fAbortOnError || s.fDsrSensitivity);
    EXPECT_EQ(s.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(s.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    COMMTIMEOUTS t = line_.timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 133u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant + t.WriteTotalTimeoutMultiplier +
                  t.WriteTotalTimeoutConstant,
              0u);
    EXPECT_EQ(line_.purges.load(), 1);
  }
  EXPECT_FALSE(line_.lineOpen());
  EXPECT_TRUE(line_.settingsAsFound());

  // A reopen at another speed closes the line first.
  ASSERT_TRUE(open().ok());
  ASSERT_TRUE(open(9600).ok());
  EXPECT_EQ(line_.lineCloses.load(), 2);
  EXPECT_TRUE(line_.lineOpen());
  EXPECT_EQ(line_.state().BaudRate, 9600u);
  EXPECT_EQ(line_.timeouts().ReadIntervalTimeout, 16u);
  EXPECT_TRUE(port_.close());
  EXPECT_FALSE(port_.isOpen());
  EXPECT_FALSE(line_.lineOpen());
}

TEST(Win32LinkFailures, OpenFailuresAreTypedCarryTheSystemCodeAndAreSilent) {
  const struct {
    const char* name;
    std::function<void(FakeWin32Line&)> fault;
    OpenFailure failure;
    DWORD error;
    int opens;
  } rows[] = {
      // Opened without sharing: another program's port is refused so.
      {"held by another program", [](FakeWin32Line& l) { l.openError = ERROR_ACCESS_DENIED; },
       OpenFailure::Busy, ERROR_ACCESS_DENIED, kOpenTries},
      {"no such port", [](FakeWin32Line& l) { l.openError = ERROR_FILE_NOT_FOUND; }, OpenFailure::Missing,
       ERROR_FILE_NOT_FOUND, kOpenTries},
      {"line settings refused", [](FakeWin32Line& l) { l.setStateError = ERROR_INVALID_PARAMETER; },
       OpenFailure::NotSerial, ERROR_INVALID_PARAMETER, 1},
      {"time-outs refused", [](FakeWin32Line& l) { l.setTimeoutsError = ERROR_GEN_FAILURE; },
       OpenFailure::NotSerial, ERROR_GEN_FAILURE, 1},
      // Threads that could not be woken could not be joined: nothing is opened.
      {"no events", [](FakeWin32Line& l) { l.failEvents = true; }, OpenFailure::Other,
       ERROR_NOT_ENOUGH_MEMORY, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWin32Line line;
    RecordingDisplay display;
    PortReporter reporter(display);
    SerialPort port(line);
    port.setListener(&reporter);
    row.fault(line);
    const OpenResult r = port.open(portDevice(3), 1200);
    EXPECT_EQ(r.failure, row.failure);
    EXPECT_EQ(r.error, static_cast<int>(row.error));
    EXPECT_EQ(line.opens.load(), row.opens);
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(line.lineOpen());  // nothing left open to send into
    EXPECT_TRUE(line.settingsAsFound());
    EXPECT_TRUE(display.boxes.empty());
    // The text is the system's own, from its message table.
    EXPECT_FALSE(systemErrorText(r.error).empty());
    port.setListener(nullptr);
  }
}

TEST(Win32LinkFailures, ModemLinesWithoutControlAreSkippedOtherFailuresToldOnce) {
  const struct {
    DWORD error;
    std::vector<std::string> told;
  } rows[] = {
      {ERROR_NOT_SUPPORTED, {}},  // a pseudo-terminal under Wine: normal
      {ERROR_GEN_FAILURE, {"SETDTR command error!", "SETRTS command error!"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    FakeWin32Line line;
    RecordingDisplay display;
    PortReporter reporter(display);
    SerialPort port(line);
    port.setListener(&reporter);
    line.escapeError = row.error;
    ASSERT_TRUE(port.open(portDevice(3), 1200).ok());
    for (int i = 0; i < 3; ++i) {
      Bytes written;
      test::exchangeSectorRequest(
          port, [&] { written = line.receive(test::kSectorRequest.size()); }, 0ms);
      EXPECT_EQ(written, test::kSectorRequest);  // the frame goes out all the same
    }
    port.setListener(nullptr);
    std::vector<std::string> told;
    for (const auto& box : display.boxes) told.push_back(box.text);
    EXPECT_EQ(told, row.told);
  }
}

// The text of the loss is the system's; a fresh open starts over.
TEST_F(Win32LinkTest, AnUnpluggedLineIsToldWithTheReadFailureAndAReopenStartsOver) {
  ASSERT_TRUE(open().ok());
  const auto x = test::exchangeSectorRequest(port_, [&] {
    line_.receive(test::kSectorRequest.size());
    line_.unplug();
  });
  EXPECT_EQ(x.end, SerialPort::Exchange::End::LineLost);
  port_.close();
  ASSERT_EQ(display_.boxes.size(), 1u);
  EXPECT_EQ(display_.boxes[0].text, "FileRead command error!");
  ASSERT_TRUE(open().ok());
  EXPECT_FALSE(port_.linkLost());
}

TEST_F(Win32LinkTest, AWriteThatNeverEndsTimesOutAndIsCancelled) {
  port_.setWriteTimeout(100ms);
  line_.writesStall = true;
  ASSERT_TRUE(open().ok());
  EXPECT_EQ(test::exchangeSectorRequest(port_).end, SerialPort::Exchange::End::LineLost);
  port_.close();
  ASSERT_EQ(display_.boxes.size(), 1u);
  EXPECT_EQ(display_.boxes[0].text, "FileWrite command error!TimeOut elapsed!");
  EXPECT_EQ(line_.pendingOperations(), 0);
}

// Stop → wake → join: the pending read and a stuck write are cancelled and
// awaited before their threads end, so no operation outlives its buffer.
TEST_F(Win32LinkTest, StopCancelsWhatIsPendingBeforeTheJoin) {
  line_.writesStall = true;
  ASSERT_TRUE(open().ok());
  Event stop(Event::Reset::Manual);
  std::thread sender([&] { port_.exchange(test::kSectorRequest, std::chrono::steady_clock::now() + 10s, stop); });
  for (int i = 0; i < 200 && line_.pendingOperations() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(line_.pendingOperations(), 2);
  port_.close();
  EXPECT_EQ(line_.pendingOperations(), 0);
  EXPECT_EQ(line_.cancels.load(), 2);
  EXPECT_FALSE(port_.linkLost());
  EXPECT_TRUE(display_.boxes.empty());
  stop.set();
  sender.join();
  // Stopped twice and reopened: the wake-ups are quiet again.
  EXPECT_TRUE(port_.close());
  line_.writesStall = false;
  ASSERT_TRUE(open().ok());
  Bytes written;
  test::exchangeSectorRequest(port_, [&] { written = line_.receive(test::kSectorRequest.size()); }, 0ms);
  EXPECT_EQ(written, test::kSectorRequest);
}
