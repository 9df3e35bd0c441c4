/*
 * Tests SerialPort on two kinds of line: a pseudo-terminal pair, and test::FakeLine, a fake system
 * whose calls can be made to fail, to be interrupted or to write short. PortReporter turns the
 * port's link faults into boxes on RecordingDisplay, so a box count shows how often a fault was
 * told. The tests also cover Event waits, the COM name to device mapping, and raw line settings
 * read back from the pty. The shared LinkExchange typed suite runs on both rigs. The listener is
 * set after construction and cleared before the port goes away.
 */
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
#include "support/link_exchange_tests.h"
#include "support/recording_display.h"

using namespace proshivon;
using namespace std::chrono_literals;
using proshivon::test::PtyPair;
using proshivon::test::RecordingDisplay;
using proshivon::test::Bytes;

namespace {

// port_ is declared last, so it is destroyed first, while reporter_ and display_ still exist.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { port_.setListener(&reporter_); }
  void TearDown() override { port_.setListener(nullptr); }
  OpenResult open(std::uint32_t rate = 1200) { return port_.open(pty_.slavePath, rate); }

  PtyPair pty_;
  RecordingDisplay display_;
  PortReporter reporter_{display_};
  SerialPort port_;
};

// The exchange on a pseudo-terminal and on the fake system.
struct PtyRig {
  static constexpr int kQuickSends = 500;
  PtyRig() { port.setListener(&reporter); }
  ~PtyRig() { port.setListener(nullptr); }
  OpenResult open() { return port.open(pty.slavePath, 1200); }
  Bytes receive(std::size_t count) { return pty.receive(count); }
  void send(const Bytes& bytes) { pty.send(bytes); }
  void unplug() { pty.hangUp(); }

  PtyPair pty;
  RecordingDisplay display;
  PortReporter reporter{display};
  SerialPort port;
};

struct FakeLineRig {
  static constexpr int kQuickSends = 2000;
  FakeLineRig() { port.setListener(&reporter); }
  ~FakeLineRig() { port.setListener(nullptr); }
  OpenResult open() { return port.open("/dev/fake", 1200); }
  Bytes receive(std::size_t count) { return line.receive(count); }
  void send(const Bytes& bytes) { line.send(bytes); }
  void unplug() { line.hangUp(); }

  test::FakeLine line;
  RecordingDisplay display;
  PortReporter reporter{display};
  // The port is built on the fake line and is declared after it, so it is destroyed before the
  // line.
  SerialPort port{line};
};

// User plus system CPU time of the process. A thread that blocks adds almost nothing, while one
// that spins adds about the time it runs.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// A manual event stays set through its waits. An automatic one is cleared by the wait that takes
// it, so the next wait runs its full 10 ms and fails.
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
  // stop was automatic and was taken, so only the manual reply is left set; after reset() both are
  // clear.
  EXPECT_EQ(Event::waitAny(stop, reply, 0ms), Event::Woken::Second);
  reply.reset();
  EXPECT_EQ(Event::waitAny(stop, reply, 20ms), Event::Woken::TimedOut);
}

TEST(EventTest, WakesAWaiterFromAnotherThread) {
  Event a(Event::Reset::Automatic), b(Event::Reset::Manual);
  // Sets b from another thread 20 ms later; waitAny must wake on it well before its 5000 ms limit.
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
  // A link named com10 in the port map sends COM10 to its target. Numbers without a link map to
  // /dev/ttyS(n-1), so COM1 gives ttyS0 and COM9 gives ttyS8.
  std::filesystem::create_symlink("/dev/ttyUSB3", dir / "Kvarnis/ports/com10");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  EXPECT_EQ(portName(10), "COM10");
  EXPECT_EQ(portDevice(10), "/dev/ttyUSB3");
  EXPECT_EQ(portDevice(1), "/dev/ttyS0");
  EXPECT_EQ(portDevice(9), "/dev/ttyS8");
  // The address carries the number it was chosen by and the device it opens.
  EXPECT_EQ(PortAddress::numbered(10).number, 10);
  EXPECT_EQ(PortAddress::numbered(10).device, "/dev/ttyUSB3");
  // An address chosen by path carries number 0.
  EXPECT_EQ(PortAddress::path("/dev/ttyACM0").number, 0);
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
  // "com" is accepted in lower case and with a space; a missing or bad number, or a plain path,
  // gives 0.
  for (auto [text, n] : {std::pair{"COM3", 3}, {"com 10", 10}, {"COM", 0}, {"COMx", 0}, {"/dev/ttyS0", 0}})
    EXPECT_EQ(parsePortName(text), n) << text;
}

using PosixRigs = ::testing::Types<PtyRig, FakeLineRig>;
namespace proshivon::test {
// Runs every LinkExchange test once on the pty and once on the fake line.
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, LinkExchange, PosixRigs);
}  // namespace proshivon::test

TEST_F(LinkTest, OpensRawAtTheSpeedAndReopensAtANewOne) {
  ASSERT_TRUE(open().ok());
  // Checks raw 8N1: no parity, one stop bit, no RTS/CTS, modem lines ignored (CLOCAL), receiver
  // on, no echo, canonical mode or signals, no XON/XOFF or CR translation, and no output
  // processing.
  termios t = pty_.lineState();
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(t.c_oflag & OPOST);

  // Opening again while open reopens at the new rate.
  ASSERT_TRUE(open(9600).ok());
  EXPECT_EQ(port_.rate(), 9600u);
  t = pty_.lineState();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_TRUE(port_.close());
  EXPECT_FALSE(port_.isOpen());
  EXPECT_TRUE(display_.boxes.empty());  // a pty has no modem lines: no warnings
}

TEST_F(LinkTest, OpenFailuresAreTypedAndSilent) {
  const int other = ::open(pty_.slavePath.c_str(), O_RDWR | O_NOCTTY);
  // Another descriptor holds an exclusive flock, so open reports Busy with EBUSY. Once it is
  // closed, the same open succeeds.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  OpenResult r = open();
  EXPECT_EQ(r.failure, OpenFailure::Busy);
  EXPECT_EQ(r.error, EBUSY);
  ::close(other);
  EXPECT_TRUE(open().ok());

  const struct {
    const char* path;
    OpenFailure failure;
  } rows[] = {
      {"/dev/ttyUSB_proshivon_none", OpenFailure::Missing},
      {"/dev/null", OpenFailure::NotSerial},  // opens, but is no serial line
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The port was open from the step before, so a failed open must also leave it closed.
    r = port_.open(row.path, 1200);
    EXPECT_EQ(r.failure, row.failure);
    EXPECT_FALSE(port_.isOpen());  // nothing left open to send into
  }
  // Open failures are only returned, never reported to the listener.
  EXPECT_TRUE(display_.boxes.empty());
}

TEST_F(LinkTest, StopWakesBothThreadsAtOnce) {
  ASSERT_TRUE(open().ok());
  std::this_thread::sleep_for(20ms);  // both blocked in their waits
  const auto t0 = std::chrono::steady_clock::now();
  // Closing must wake both blocked threads instead of waiting out their time-outs.
  port_.close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
}

TEST_F(LinkTest, ALineThatGoesAwayEndsWithoutSpinning) {
  ASSERT_TRUE(open().ok());
  pty_.hangUp();
  const double before = cpuSeconds();
  // The sender learns it at once instead of waiting out its time-outs.
  EXPECT_EQ(test::exchangeSectorRequest(port_).end, SerialPort::Exchange::End::LineLost);
  std::this_thread::sleep_for(200ms);
  // Less than 0.2 s of CPU time over a 200 ms sleep means no thread loops on the dead line.
  EXPECT_LT(cpuSeconds() - before, 0.2);
  port_.close();
  EXPECT_EQ(display_.boxes.size(), 1u);  // told once, by whichever thread saw it first
}

namespace {

// The port on the fake system: the test plays the device on the other end.
class SystemFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { port_.setListener(&reporter_); }
  void TearDown() override { port_.setListener(nullptr); }
  OpenResult open() { return port_.open("/dev/fake", 1200); }

  test::FakeLine line_;
  RecordingDisplay display_;
  PortReporter reporter_{display_};
  SerialPort port_{line_};
};

}  // namespace

TEST_F(SystemFaultTest, InterruptedCallsAndShortWritesStillCarryWholeFrames) {
  // Calls are interrupted and writes are limited to two bytes, so the port must retry and go on
  // after partial writes.
  line_.writeEintr = 3;
  line_.readEintr = 2;
  line_.pollEintr = 2;
  line_.maxWrite = 2;
  ASSERT_TRUE(open().ok());
  Bytes written;
  // The callback plays the device: it takes the request off the line and answers with a sector
  // reply.
  const auto x = test::exchangeSectorRequest(port_, [&] {
    written = line_.receive(test::kSectorRequest.size());
    line_.send(test::sectorReplyFrame());
  });
  EXPECT_EQ(written, test::kSectorRequest);
  ASSERT_EQ(x.end, SerialPort::Exchange::End::Replied);
  EXPECT_EQ(test::replyBytes(x), test::sectorReplyFrame());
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
    // Each row gets a fresh line, display and port, so the box count belongs to that fault alone.
    test::FakeLine line;
    RecordingDisplay display;
    PortReporter reporter(display);
    SerialPort port(line);
    port.setListener(&reporter);
    ASSERT_TRUE(port.open("/dev/fake", 1200).ok());
    row.fault(line);
    EXPECT_EQ(test::exchangeSectorRequest(port).end, SerialPort::Exchange::End::LineLost);
    // A resend changes nothing.
    EXPECT_EQ(test::exchangeSectorRequest(port).end, SerialPort::Exchange::End::LineLost);
    // Gives the port's threads time to report before the listener is cleared and the boxes
    // counted.
    std::this_thread::sleep_for(20ms);
    port.setListener(nullptr);
    ASSERT_EQ(display.boxes.size(), 1u);
    if (row.text) {
      EXPECT_EQ(display.boxes[0].text, row.text);
    }
    // The injected errors are cleared before close, so the close does not hit them.
    line.writeError = 0;
    line.pollError = 0;
    port.close();
  }
}

TEST_F(SystemFaultTest, WithoutAWakeUpSourceNoThreadIsStarted) {
  // With the wake-up source failing, open gives Other with EMFILE, and lineOpens stays 0, so the
  // line itself was never opened.
  line_.failEventfd = true;
  const OpenResult r = open();
  EXPECT_EQ(r.failure, OpenFailure::Other);
  EXPECT_EQ(r.error, EMFILE);
  EXPECT_EQ(line_.lineOpens, 0);
  EXPECT_FALSE(port_.isOpen());
  line_.failEventfd = false;
  EXPECT_TRUE(open().ok());
}

// A close right after a write (a load that ends, a reopen at the new rate):
// the frame went out whole and its reply may already be in, so the trace
// must show it all the same.
TEST(SystemFaults, AFrameWrittenJustBeforeACloseIsStillTold) {
  struct Traffic : PortListener {
    void onActivity(Direction) override {}
    void onLinkFault(LinkFault, int) override {}
    // Called from the port's own thread, hence the atomic counter.
    void onTraffic(Direction d, const std::uint8_t*, std::size_t length, std::uint32_t) override {
      if (d == Direction::Out) sent += length;
    }
    std::atomic<std::size_t> sent{0};
  } traffic;
  test::FakeLine line;
  Event written(Event::Reset::Manual);
  // Runs after the line write: it signals the test, then holds the writer while close() goes
  // ahead.
  line.afterLineWrite = [&] {
    written.set();
    std::this_thread::sleep_for(100ms);  // the close comes meanwhile
  };
  SerialPort port(line);
  port.setListener(&traffic);
  ASSERT_TRUE(port.open("/dev/fake", 1200).ok());
  // A 0 ms wait means the exchange times out at once; the frame is still written afterwards.
  EXPECT_EQ(test::exchangeSectorRequest(port, {}, 0ms).end, SerialPort::Exchange::End::TimedOut);
  ASSERT_TRUE(written.wait(2000ms));
  port.close();
  port.setListener(nullptr);
  EXPECT_EQ(traffic.sent.load(), test::kSectorRequest.size());
}

// After a cable pull the saved settings cannot be written back; the window
// that listened may already be gone, so nobody is told.
TEST(SystemFaults, ADestroyedPortTellsNobody) {
  test::FakeLine line;
  RecordingDisplay display;
  PortReporter reporter(display);
  {
    SerialPort port(line);
    port.setListener(&reporter);
    ASSERT_TRUE(port.open("/dev/fake", 1200).ok());
    // Set while the port is open, so only the restore of settings during destruction fails.
    line.tcsetattrError = EIO;
  }
  EXPECT_TRUE(display.boxes.empty());
}

TEST(LinkUnprivileged, ReopenWhileAnotherDescriptorStaysOpen) {
  PtyPair pty;
  ::chmod(pty.slavePath.c_str(), 0666);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      // Exit codes 3, 4 and 5 tell which step failed: dropping to nobody, the first open, or the
      // reopen.
      if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(3);
    }
    SerialPort port;
    if (!port.open(pty.slavePath, 1200).ok()) _exit(4);
    if (!port.open(pty.slavePath, 9600).ok()) _exit(5);  // needs TIOCEXCL released on close
    port.close();
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
