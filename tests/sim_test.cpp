/*
 * Tests the device simulator both inside the test process and as a separate program. The SimTest
 * fixture starts a SimDevice, opens a SerialPort on its slave path and sends framed requests,
 * keeping only each reply's status byte. The device takes requests in order: identify, then
 * parameters, then sectors. The program tests run the simulator binary through runChild and check
 * its exit codes, its messages and the symlink it keeps for --link. Fault specs and option parsing
 * are checked directly through parseFault and parseSimOption.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "frame/frame_codec.h"
#include "link/event.h"
#include "link/serial_port.h"
#include "loader/packet_set.h"
#include "loader/settings_store.h"
#include "proshivon/version.h"
#include "sim/sim_device.h"
#include "sim/sim_options.h"
#include "support/child_process.h"
#include "support/russian_locale.h"
#include "support/recording_display.h"

using namespace proshivon;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The loader's side of the line, reduced to one request and its reply status.
class SimTest : public ::testing::Test {
 protected:
  void start(sim::SimOptions options = {}) {
    device_ = std::make_unique<sim::SimDevice>(options);
    std::string error;
    // A failed ASSERT here returns from this helper only, not from the calling test.
    ASSERT_TRUE(device_->start(error)) << error;
    // Every session begins at 1200 bit/s, the only rate at which the device hears identification.
    open(1200);
  }
  void open(std::uint32_t baud) { ASSERT_TRUE(port_.open(device_->slavePath(), baud).ok()); }
  // The reply's status, or -1 when none came.
  int exchange(Bytes request) {
    const auto length = static_cast<std::uint32_t>(request.size());
    // stuffFrame frames the request over the same buffer, and the frame can be longer than the
    // request, so the buffer is grown first; n is the frame's length.
    request.resize(kFrameBufferSize);
    const auto n = stuffFrame(request.data(), length);
    // This event is never set, so only a reply or the 500 ms deadline ends the exchange.
    Event stop(Event::Reset::Manual);
    const SerialPort::Exchange x =
        port_.exchange({request.data(), n}, std::chrono::steady_clock::now() + 500ms, stop);
    // Any end other than Replied, such as a timeout, gives -1.
    if (x.end != SerialPort::Exchange::End::Replied) return -1;
    return x.reply.bytes[1];
  }
  Bytes identify() {
    Bytes b(kMaxRequestLength);
    b.resize(buildIdentifyRequest(b.data()));
    return b;
  }
  Bytes parameters() {
    LoadState s;
    // The sector size is given as a power of two: 8 means 256 bytes, the size that sector() sends.
    s.cardArea[kCardSectorSizeLog2] = 8;
    Bytes b(kMaxRequestLength);
    b.resize(buildParametersRequest(s, b.data()));
    return b;
  }
  Bytes sector(std::uint16_t number, std::uint8_t fill = 0x11) {
    LoadState s;
    // Each sector carries 256 bytes of `fill`, so sector 3 lands at memory offsets 768 to 1023.
    Bytes data(256, fill), b(kMaxRequestLength);
    b.resize(buildSectorRequest(s, number, data.data(), b.data()));
    return b;
  }

  std::unique_ptr<sim::SimDevice> device_;
  SerialPort port_;
};

}  // namespace

TEST(FaultPlan, ParsesSpecs) {
  sim::Fault f;
  std::string error;
  // The command is given by name or by number; the occurrences are one number, a range a-b, or *.
  ASSERT_TRUE(sim::parseFault("status:sector:2-5:0xF3", f, error));
  EXPECT_EQ(f.kind, sim::Fault::Kind::Status);
  EXPECT_EQ(f.command, 0x30);
  EXPECT_EQ(f.first, 2u);
  EXPECT_EQ(f.last, 5u);
  EXPECT_EQ(f.status, 0xF3);
  ASSERT_TRUE(sim::parseFault("drop:0x20:*", f, error));
  EXPECT_EQ(f.command, 0x20);
  // "*" leaves the range open: last becomes UINT32_MAX.
  EXPECT_EQ(f.last, UINT32_MAX);
  ASSERT_TRUE(sim::parseFault("late:params:1:1500", f, error));
  EXPECT_EQ(f.kind, sim::Fault::Kind::Late);
  EXPECT_EQ(f.command, 0x21);
  EXPECT_EQ(f.delayMs, 1500u);
  ASSERT_TRUE(sim::parseFault("vanish:3", f, error));
  EXPECT_EQ(f.first, 3u);
  // Rejected here: a missing field, occurrence 0, a reversed range, a status fault without its
  // status, an unknown kind, a command above 0xFF, a missing, non-numeric or over-60000 delay, and
  // an extra field on drop.
  for (const char* bad : {"", "drop", "drop:sector", "drop:sector:0", "drop:sector:3-2", "status:sector:1",
                          "melt:sector:1", "drop:0x100:1", "late:params:1", "late:params:1:soon",
                          "late:params:1:60001", "drop:params:1:5"})
    EXPECT_FALSE(sim::parseFault(bad, f, error)) << bad;
}

TEST_F(SimTest, AnswersOnlyInOrderAndAtTheAgreedRate) {
  start();
  EXPECT_EQ(exchange(sector(0)), StatusRefused);  // before identification
  EXPECT_EQ(exchange(identify()), StatusOk);
  EXPECT_EQ(exchange(sector(0)), StatusRefused);  // before the parameters
  EXPECT_EQ(exchange(parameters()), StatusOk);
  // Once the parameters are accepted, the device no longer answers at 1200 bit/s, so the port has
  // to reopen at 9600.
  EXPECT_EQ(exchange(sector(0)), -1);  // still at 1200 bit/s: noise to the device
  open(9600);
  EXPECT_EQ(exchange(sector(3)), StatusOk);
  // 0x0400 × 256 = 0x40000, the first byte past the device's 0x40000-byte memory.
  EXPECT_EQ(exchange(sector(0x0400)), StatusBadAddress);
  Bytes damaged = sector(4);
  // The bit is flipped in the built request before exchange() frames it, so the device refuses the
  // request's content rather than a damaged frame.
  damaged[10] ^= 0x01;
  EXPECT_EQ(exchange(damaged), StatusBadPacket);
  EXPECT_EQ(exchange(identify()), -1);  // identification is heard at 1200 only
  const auto memory = device_->memory();
  EXPECT_EQ(memory[3 * 256], 0x11);
  // Sector 4 was refused, so its first byte is still 0xFF.
  EXPECT_EQ(memory[4 * 256], 0xFF);
  EXPECT_EQ(memory.size(), 0x40000u);
}

TEST_F(SimTest, InjectedFaultsHitTheNamedOccurrence) {
  sim::SimOptions o;
  sim::Fault f;
  std::string error;
  ASSERT_TRUE(sim::parseFault("drop:identify:1", f, error));
  o.faults.push_back(f);
  ASSERT_TRUE(sim::parseFault("status:identify:2:0xF4", f, error));
  o.faults.push_back(f);
  start(o);
  // The first identification request is dropped, the second gets status 0xF4, and the third is
  // answered normally.
  EXPECT_EQ(exchange(identify()), -1);
  EXPECT_EQ(exchange(identify()), 0xF4);
  EXPECT_EQ(exchange(identify()), StatusOk);
  // The dropped request is recorded as well.
  EXPECT_EQ(device_->requests().size(), 3u);
}

// A second simulator on a link that a live one serves leaves it alone and
// says why; a link left behind by a simulator that died is taken over.
TEST(SimLink, ASecondSimulatorRefusesALinkThatAnotherServes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "proshivon_sim_link";
  // TempDir can be shared between runs, so anything left from an earlier run is cleared first.
  fs::remove_all(dir);
  const std::string link = (dir / "com1").string();
  const std::vector<std::string> argv = {PROSHIVON_SIM_PATH, "--link", link};
  // The simulator prints its device path on its first stdout line, and the link must point to that
  // path.
  auto firstLine = [](const std::string& out) { return out.substr(0, out.find('\n')); };

  // Not a link at all: left as it is.
  fs::create_directories(dir);
  // A regular file stands where the link should be: the simulator exits with 1 and leaves the file
  // untouched.
  std::ofstream(link) << "notes";
  const auto onFile = test::runChild(argv, {}, 10s);
  EXPECT_EQ(onFile.exitCode, 1);
  EXPECT_NE(onFile.err.find("is no symlink"), std::string::npos) << onFile.err;
  EXPECT_TRUE(fs::is_regular_file(link));
  fs::remove(link);

  bool checked = false;
  // The callback runs on every stdout read. `checked` makes it act only once, on the first
  // complete line, while the first simulator is still alive.
  const auto first = test::runChild(argv, {}, 30s, [&](const std::string& out, pid_t pid) {
    if (checked || out.find('\n') == std::string::npos) return;
    checked = true;
    const auto second = test::runChild(argv, {}, 10s);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.out.empty());
    EXPECT_NE(second.err.find(link + " is served by another simulator (" + firstLine(out) + ")"),
              std::string::npos)
        << second.err;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(link, ec).string(), firstLine(out));
    ::kill(pid, SIGKILL);  // dies without removing its link
  });
  ASSERT_TRUE(checked) << first.err;
  std::error_code ec;
  // SIGKILL gives no chance to clean up, so the stale link is still there.
  ASSERT_TRUE(fs::is_symlink(link, ec));

  bool took = false;
  // The third simulator takes over the stale link, then exits 0 on SIGTERM.
  const auto third = test::runChild(argv, {}, 30s, [&](const std::string& out, pid_t pid) {
    if (took || out.find('\n') == std::string::npos) return;
    took = true;
    EXPECT_EQ(fs::read_symlink(link, ec).string(), firstLine(out));
    ::kill(pid, SIGTERM);
  });
  EXPECT_TRUE(took) << third.err;
  EXPECT_EQ(third.exitCode, 0) << third.err;
  // symlink_status is used because exists() would follow a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link, ec)));  // removed on a clean exit
  fs::remove_all(dir);
}

// The system's texts come in the user's language, in UTF-8.
TEST(SimProgram, SystemTextsFollowTheLocale) {
  if (const std::string missing = test::russianTextsMissing(); !missing.empty()) GTEST_SKIP() << missing;
  // A link under a plain file: the device starts, the link cannot be made.
  const std::string file = (std::filesystem::path(::testing::TempDir()) / "proshivon_sim_plain").string();
  std::ofstream(file) << "notes";
  // A path under a regular file makes link creation fail with "not a directory", whose text comes
  // out in Russian under this locale.
  const auto r = test::runChild({PROSHIVON_SIM_PATH, "--link", file + "/com1"}, {"LC_ALL=ru_RU.UTF-8"}, 10s);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "proshivon-sim: cannot link " + file + "/com1: Это не каталог\n");
  std::filesystem::remove(file);
}

// --version is the program's; the card's version has an option of its own.
TEST(SimProgram, VersionIsTheProgramsAndDeviceVersionTheCards) {
  for (const char* flag : {"--version", "-V"}) {
    const auto r = test::runChild({PROSHIVON_SIM_PATH, flag}, {}, 10s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "proshivon-sim (Прошивон КЭ-7) " + std::string(kProgramVersion) + "\n");
  }
  // A version with two parts instead of four is a usage error, with exit code 2.
  const auto bad = test::runChild({PROSHIVON_SIM_PATH, "--device-version", "2.1"}, {}, 10s);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err, "proshivon-sim: --device-version wants A.B.C.D\n");
  EXPECT_TRUE(bad.out.empty());

  sim::SimOptions options;
  std::string error;
  std::size_t i = 0;
  // Taken moves i past the flag and its value, 2 entries.
  EXPECT_EQ(sim::parseSimOption({"--device-version", "2.1.0.3"}, i, options, error), sim::OptionResult::Taken);
  EXPECT_EQ(i, 2u);
  // The parts are stored in reverse order, last part first.
  EXPECT_EQ(options.version, (std::array<std::uint8_t, 4>{0x03, 0x00, 0x01, 0x02}));
  i = 0;
  // The program's own --version is not a simulator option.
  EXPECT_EQ(sim::parseSimOption({"--version", "2.1.0.3"}, i, options, error), sim::OptionResult::Unknown);
}
