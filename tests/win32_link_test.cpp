// The link on its Win32 system seam: line settings, typed open failures,
// overlapped reads and writes, faults, and stop → wake → join with every
// pending operation cancelled first.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "link/link_timeouts.h"
#include "link/serial_port.h"
#include "loader/messages.h"
#include "loader/port_reporter.h"
#include "support/fake_win32_line.h"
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
  void SetUp() override {
    port_.setPortNumber(3);
    port_.setListener(&reporter_);
  }
  void TearDown() override { port_.setListener(nullptr); }
  // Hands the request to the writer as the transaction engine does.
  void send() {
    test::sendSectorRequest(port_);
  }

  FakeWin32Line line_;
  RecordingDisplay display_;
  PortReporter reporter_{display_};
  SerialPort port_{line_};
};

}  // namespace

TEST(ReadInterval, TwentyCharactersOfEightBitsNeverZero) {
  for (auto [speed, ms] : {std::pair{1200u, 133u}, {9600u, 16u}, {115200u, 1u}, {1000000u, 1u}})
    EXPECT_EQ(readIntervalMs(speed), ms) << speed;
}

TEST_F(Win32LinkTest, OpensRawWithTheReadIntervalAndPutsTheFoundSettingsBack) {
  {
    SerialPort port(line_);
    port.setPortNumber(12);
    ASSERT_TRUE(port.open().ok());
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
  ASSERT_TRUE(port_.open().ok());
  port_.setBaudRate(9600);
  ASSERT_TRUE(port_.open().ok());
  EXPECT_EQ(line_.lineCloses.load(), 2);
  EXPECT_TRUE(line_.lineOpen());
  EXPECT_EQ(line_.state().BaudRate, 9600u);
  EXPECT_EQ(line_.timeouts().ReadIntervalTimeout, 16u);
  EXPECT_TRUE(port_.close());
  EXPECT_EQ(port_.getHandle(), -1);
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
    const OpenResult r = port.open();
    EXPECT_EQ(r.failure, row.failure);
    EXPECT_EQ(r.error, static_cast<int>(row.error));
    EXPECT_EQ(line.opens.load(), row.opens);
    EXPECT_EQ(port.getHandle(), -1);
    EXPECT_FALSE(line.lineOpen());  // nothing left open to send into
    EXPECT_TRUE(line.settingsAsFound());
    EXPECT_TRUE(display.boxes.empty());
    // The text is the system's own, from its message table.
    EXPECT_FALSE(systemErrorText(r.error).empty());
    port.setListener(nullptr);
  }
}

TEST_F(Win32LinkTest, WritesTheFrameAndAssemblesRepliesHoweverTheyArrive) {
  ASSERT_TRUE(port_.open().ok());
  const Bytes reply = test::sectorReplyFrame();
  const std::vector<std::pair<const char*, std::vector<Bytes>>> deliveries = {
      {"whole", {reply}},
      {"split after byte 2",
       {Bytes(reply.begin(), reply.begin() + 2), Bytes(reply.begin() + 2, reply.end())}},
      {"one byte per read", {}},
      {"noise first", {Bytes{0x13, 0x7E, 0x7E, 0x55, 0x31}, reply}},
  };
  for (auto [name, pieces] : deliveries) {
    SCOPED_TRACE(name);
    if (pieces.empty())
      for (auto b : reply) pieces.push_back({b});
    send();
    EXPECT_EQ(line_.receive(test::kSectorRequest.size()), test::kSectorRequest);
    for (const auto& p : pieces) {
      line_.send(p);
      std::this_thread::sleep_for(2ms);  // each piece its own read
    }
    ASSERT_TRUE(port_.replyEvent().wait(2000ms));
    SerialPort::Reply r;
    ASSERT_TRUE(port_.takeReply(r));
    EXPECT_EQ(r.check, FrameCheck::Good);
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + r.length), reply);
  }
  EXPECT_TRUE(display_.boxes.empty());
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
    ASSERT_TRUE(port.open().ok());
    for (int i = 0; i < 3; ++i) {
      test::sendSectorRequest(port);
      EXPECT_EQ(line.receive(test::kSectorRequest.size()), test::kSectorRequest);  // the frame goes out all the same
    }
    port.setListener(nullptr);
    std::vector<std::string> told;
    for (const auto& box : display.boxes) told.push_back(box.text);
    EXPECT_EQ(told, row.told);
  }
}

TEST_F(Win32LinkTest, AnUnpluggedLineWakesTheSenderAndIsToldOnce) {
  ASSERT_TRUE(port_.open().ok());
  send();
  line_.receive(test::kSectorRequest.size());
  line_.unplug();
  EXPECT_TRUE(port_.replyEvent().wait(2000ms));
  EXPECT_TRUE(port_.linkLost());
  send();  // a resend meets the same loss
  std::this_thread::sleep_for(50ms);
  port_.stopThreads();
  ASSERT_EQ(display_.boxes.size(), 1u);
  EXPECT_EQ(display_.boxes[0].text, "FileRead command error!");
  // A fresh open starts over.
  ASSERT_TRUE(port_.open().ok());
  EXPECT_FALSE(port_.linkLost());
}

TEST_F(Win32LinkTest, AWriteThatNeverEndsTimesOutAndIsCancelled) {
  port_.setWriteTimeout(100ms);
  line_.writesStall = true;
  ASSERT_TRUE(port_.open().ok());
  send();
  EXPECT_TRUE(port_.replyEvent().wait(2000ms));
  EXPECT_TRUE(port_.linkLost());
  port_.stopThreads();
  ASSERT_EQ(display_.boxes.size(), 1u);
  EXPECT_EQ(display_.boxes[0].text, "FileWrite command error!TimeOut elapsed!");
  EXPECT_EQ(line_.pendingOperations(), 0);
}

// Stop → wake → join: the pending read and a stuck write are cancelled and
// awaited before their threads end, so no operation outlives its buffer.
TEST_F(Win32LinkTest, StopCancelsWhatIsPendingBeforeTheJoin) {
  line_.writesStall = true;
  ASSERT_TRUE(port_.open().ok());
  send();
  for (int i = 0; i < 200 && line_.pendingOperations() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(line_.pendingOperations(), 2);
  port_.stopThreads();
  EXPECT_EQ(line_.pendingOperations(), 0);
  EXPECT_EQ(line_.cancels.load(), 2);
  EXPECT_FALSE(port_.linkLost());
  EXPECT_TRUE(display_.boxes.empty());
  // Stopped twice and reopened: the wake-ups are quiet again.
  port_.stopThreads();
  line_.writesStall = false;
  ASSERT_TRUE(port_.open().ok());
  send();
  EXPECT_EQ(line_.receive(test::kSectorRequest.size()), test::kSectorRequest);
}

// A device that answers at once, many times over: a resend asked for while
// the writer is still finishing the previous write must go out all the same.
TEST_F(Win32LinkTest, QuickRepliesNeverSwallowAResend) {
  ASSERT_TRUE(port_.open().ok());
  std::atomic<bool> done{false};
  std::atomic<int> received{0};
  std::thread device([&] {
    while (!done) {
      if (line_.receive(test::kSectorRequest.size()).size() != test::kSectorRequest.size()) continue;
      ++received;
      line_.send(test::sectorReplyFrame(0xF3));
    }
  });
  constexpr int kSends = 500;
  int answered = 0;
  for (int i = 0; i < kSends; ++i) {
    send();
    if (!port_.replyEvent().wait(2000ms)) break;
    SerialPort::Reply r;
    if (port_.takeReply(r)) ++answered;
  }
  done = true;
  device.join();
  EXPECT_EQ(answered, kSends);
  EXPECT_EQ(received.load(), kSends);
}
