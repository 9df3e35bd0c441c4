#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <functional>
#include <thread>

#include "link/event.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "loader/port_reporter.h"
#include "support/fake_line.h"
#include "support/pty_pair.h"
#include "support/link_frames.h"
#include "support/recording_display.h"

using namespace proshivon;
using namespace std::chrono_literals;
using proshivon::test::PtyPair;
using proshivon::test::RecordingDisplay;
using proshivon::test::Bytes;

namespace {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_.setDevicePath(pty_.slavePath);
    port_.setBaudRate(1200);
    port_.setListener(&reporter_);
  }

  // Hands the request to the writer as the transaction engine does.
  void send() {
    test::sendSectorRequest(port_);
  }

  PtyPair pty_;
  RecordingDisplay display_;
  PortReporter reporter_{display_};
  SerialPort port_;
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST(EventTest, ManualAndAutomaticReset) {
  Event manual(Event::Reset::Manual), automatic(Event::Reset::Automatic);
  manual.set();
  automatic.set();
  EXPECT_TRUE(manual.wait(0ms));
  EXPECT_TRUE(manual.wait(0ms));
  EXPECT_TRUE(automatic.wait(0ms));
  EXPECT_FALSE(automatic.wait(10ms));
  // Both set: the first named wins, and only it is consumed.
  Event stop(Event::Reset::Automatic), reply(Event::Reset::Manual);
  stop.set();
  reply.set();
  EXPECT_EQ(Event::waitAny(stop, reply, 0ms), Event::Woken::First);
  EXPECT_EQ(Event::waitAny(stop, reply, 0ms), Event::Woken::Second);
  reply.reset();
  EXPECT_EQ(Event::waitAny(stop, reply, 20ms), Event::Woken::TimedOut);
}

TEST(EventTest, WakesAWaiterFromAnotherThread) {
  Event a(Event::Reset::Automatic), b(Event::Reset::Manual);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    b.set();
  });
  EXPECT_EQ(Event::waitAny(a, b, 5000ms), Event::Woken::Second);
  t.join();
}

TEST(PortNames, ComNumbersResolveThroughThePortMap) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "proshivon_xdg";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "Kvarnis/ports");
  std::filesystem::create_symlink("/dev/ttyUSB3", dir / "Kvarnis/ports/com10");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  EXPECT_EQ(portName(10), "COM10");
  EXPECT_EQ(portDevice(10), "/dev/ttyUSB3");
  EXPECT_EQ(portDevice(1), "/dev/ttyS0");
  EXPECT_EQ(portDevice(9), "/dev/ttyS8");
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
  for (auto [text, n] : {std::pair{"COM3", 3}, {"com 10", 10}, {"COM", 0}, {"COMx", 0}, {"/dev/ttyS0", 0}})
    EXPECT_EQ(parsePortName(text), n) << text;
}

TEST_F(LinkTest, OpensRawAtTheSpeedAndReopensAtANewOne) {
  ASSERT_TRUE(port_.open().ok());
  termios t = pty_.lineState();
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(t.c_oflag & OPOST);

  port_.setBaudRate(9600);
  ASSERT_TRUE(port_.open().ok());
  t = pty_.lineState();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_TRUE(port_.close());
  EXPECT_EQ(port_.getHandle(), -1);
  EXPECT_TRUE(display_.boxes.empty());  // a pty has no modem lines: no warnings
}

TEST_F(LinkTest, OpenFailuresAreTypedAndSilent) {
  const int other = ::open(pty_.slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  OpenResult r = port_.open();
  EXPECT_EQ(r.failure, OpenFailure::Busy);
  EXPECT_EQ(r.error, EBUSY);
  ::close(other);
  EXPECT_TRUE(port_.open().ok());

  const struct {
    const char* path;
    OpenFailure failure;
  } rows[] = {
      {"/dev/ttyUSB_proshivon_none", OpenFailure::Missing},
      {"/dev/null", OpenFailure::NotSerial},  // opens, but is no serial line
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    port_.setDevicePath(row.path);
    r = port_.open();
    EXPECT_EQ(r.failure, row.failure);
    EXPECT_EQ(port_.getHandle(), -1);  // nothing left open to send into
  }
  EXPECT_TRUE(display_.boxes.empty());
}

TEST_F(LinkTest, WritesTheFrameAndAssemblesRepliesHoweverTheyArrive) {
  ASSERT_TRUE(port_.open().ok());
  const Bytes reply = test::sectorReplyFrame();
  const std::vector<std::pair<const char*, std::vector<Bytes>>> deliveries = {
      {"whole", {reply}},
      {"split after byte 2",
       {Bytes(reply.begin(), reply.begin() + 2), Bytes(reply.begin() + 2, reply.end())}},
      {"noise first", {Bytes{0x13, 0x7E, 0x7E, 0x55, 0x31}, reply}},
  };
  for (const auto& [name, pieces] : deliveries) {
    SCOPED_TRACE(name);
    send();
    EXPECT_EQ(pty_.receive(test::kSectorRequest.size()), test::kSectorRequest);
    for (const auto& p : pieces) {
      pty_.send(p);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(port_.replyEvent().wait(2000ms));
    SerialPort::Reply r;
    ASSERT_TRUE(port_.takeReply(r));
    EXPECT_EQ(r.check, FrameCheck::Good);
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + r.length), reply);
  }
  // One byte per read.
  send();
  pty_.receive(test::kSectorRequest.size());
  for (auto b : reply) {
    pty_.send({b});
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(port_.replyEvent().wait(2000ms));
}

TEST_F(LinkTest, ADamagedReplyIsMarked) {
  ASSERT_TRUE(port_.open().ok());
  send();
  pty_.receive(test::kSectorRequest.size());
  Bytes reply = test::sectorReplyFrame();
  reply[5] ^= 0x40;
  pty_.send(reply);
  ASSERT_TRUE(port_.replyEvent().wait(2000ms));
  SerialPort::Reply r;
  ASSERT_TRUE(port_.takeReply(r));
  EXPECT_EQ(r.check, FrameCheck::Damaged);
}

TEST_F(LinkTest, AReplyThatArrivesBeforeTheWaitIsNotLost) {
  ASSERT_TRUE(port_.open().ok());
  send();
  pty_.receive(test::kSectorRequest.size());
  pty_.send(test::sectorReplyFrame());
  std::this_thread::sleep_for(100ms);  // the sender is slow to start waiting
  EXPECT_TRUE(port_.replyEvent().wait(0ms));
}

TEST_F(LinkTest, StopWakesBothThreadsAtOnce) {
  ASSERT_TRUE(port_.open().ok());
  std::this_thread::sleep_for(20ms);  // both blocked in their waits
  const auto t0 = std::chrono::steady_clock::now();
  port_.stopThreads();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
}

TEST_F(LinkTest, ALineThatGoesAwayEndsWithoutSpinning) {
  ASSERT_TRUE(port_.open().ok());
  pty_.hangUp();
  const double before = cpuSeconds();
  send();
  // The sender learns it at once instead of waiting out its time-outs.
  EXPECT_TRUE(port_.replyEvent().wait(2000ms));
  EXPECT_TRUE(port_.linkLost());
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(cpuSeconds() - before, 0.2);
  port_.stopThreads();
  EXPECT_EQ(display_.boxes.size(), 1u);  // told once, by whichever thread saw it first
}

namespace {

// The port on the fake system: the test plays the device on the other end.
class SystemFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_.setDevicePath("/dev/fake");
    port_.setListener(&reporter_);
  }
  void TearDown() override { port_.setListener(nullptr); }
  void send() {
    test::sendSectorRequest(port_);
  }
  Bytes receive(std::size_t count) {
    Bytes out;
    std::uint8_t buf[256];
    while (out.size() < count) {
      pollfd p{line_.device, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const auto n = ::read(line_.device, buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  void reply(const Bytes& bytes) { ASSERT_EQ(::write(line_.device, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  test::FakeLine line_;
  RecordingDisplay display_;
  PortReporter reporter_{display_};
  SerialPort port_{line_};
};

}  // namespace

TEST_F(SystemFaultTest, InterruptedCallsAndShortWritesStillCarryWholeFrames) {
  line_.writeEintr = 3;
  line_.readEintr = 2;
  line_.pollEintr = 2;
  line_.maxWrite = 2;
  ASSERT_TRUE(port_.open().ok());
  send();
  EXPECT_EQ(receive(test::kSectorRequest.size()), test::kSectorRequest);
  reply(test::sectorReplyFrame());
  ASSERT_TRUE(port_.replyEvent().wait(2000ms));
  SerialPort::Reply r;
  ASSERT_TRUE(port_.takeReply(r));
  EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + r.length), test::sectorReplyFrame());
  EXPECT_TRUE(display_.boxes.empty());
}

TEST_F(SystemFaultTest, ALostLineOrAFailedWriteWakesTheSenderAndIsToldOnce) {
  const struct {
    const char* name;
    std::function<void(test::FakeLine&)> fault;
    const char* text;
  } rows[] = {
      {"hang-up", [](test::FakeLine& l) { l.hangUp(); }, nullptr},  // the reader or the writer sees it first
      {"EIO on write", [](test::FakeLine& l) { l.writeError = EIO; }, "FileWrite command error!"},
      {"failed wait for bytes", [](test::FakeLine& l) { l.pollError = ENOMEM; },
       "FileRead command error!Unknown error!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::FakeLine line;
    RecordingDisplay display;
    PortReporter reporter(display);
    SerialPort port(line);
    port.setDevicePath("/dev/fake");
    port.setListener(&reporter);
    ASSERT_TRUE(port.open().ok());
    row.fault(line);
    test::sendSectorRequest(port);
    // As the engine does: a loss before the reset is seen by the flag, one
    // after it by the event.
    EXPECT_TRUE(port.linkLost() || port.replyEvent().wait(2000ms));
    EXPECT_TRUE(port.linkLost());
    port.sendEvent().set();  // a resend changes nothing
    std::this_thread::sleep_for(20ms);
    port.setListener(nullptr);
    ASSERT_EQ(display.boxes.size(), 1u);
    if (row.text) {
      EXPECT_EQ(display.boxes[0].text, row.text);
    }
    // A fresh open starts over.
    line.writeError = 0;
    line.pollError = 0;
    port.stopThreads();
  }
}

TEST_F(SystemFaultTest, WithoutAWakeUpSourceNoThreadIsStarted) {
  line_.failEventfd = true;
  const OpenResult r = port_.open();
  EXPECT_EQ(r.failure, OpenFailure::Other);
  EXPECT_EQ(r.error, EMFILE);
  EXPECT_EQ(line_.lineOpens, 0);
  EXPECT_EQ(port_.getHandle(), -1);
  line_.failEventfd = false;
  EXPECT_TRUE(port_.open().ok());
}

// After a cable pull the saved settings cannot be written back; the window
// that listened may already be gone, so nobody is told.
TEST(SystemFaults, ADestroyedPortTellsNobody) {
  test::FakeLine line;
  RecordingDisplay display;
  PortReporter reporter(display);
  {
    SerialPort port(line);
    port.setDevicePath("/dev/fake");
    port.setListener(&reporter);
    ASSERT_TRUE(port.open().ok());
    line.tcsetattrError = EIO;
  }
  EXPECT_TRUE(display.boxes.empty());
}

// A device that answers at once, many times over: a resend asked for while
// the writer is still finishing the previous write must go out all the same.
TEST_F(SystemFaultTest, QuickRepliesNeverSwallowAResend) {
  ASSERT_TRUE(port_.open().ok());
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  std::thread device([&] {
    Bytes pending;
    std::uint8_t buf[512];
    while (!done) {
      pollfd p{line_.device, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const auto n = ::read(line_.device, buf, sizeof buf);
      if (n <= 0) return;
      pending.insert(pending.end(), buf, buf + n);
      while (pending.size() >= test::kSectorRequest.size()) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(test::kSectorRequest.size()));
        ++received;
        const Bytes r = test::sectorReplyFrame(0xF3);
        [[maybe_unused]] auto w = ::write(line_.device, r.data(), r.size());
      }
    }
  });
  constexpr int kSends = 2000;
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

TEST(LinkUnprivileged, ReopenWhileAnotherDescriptorStaysOpen) {
  PtyPair pty;
  ::chmod(pty.slavePath.c_str(), 0666);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(3);
    }
    SerialPort port;
    port.setDevicePath(pty.slavePath);
    if (!port.open().ok()) _exit(4);
    port.setBaudRate(9600);
    if (!port.open().ok()) _exit(5);  // needs TIOCEXCL released on close
    port.close();
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
