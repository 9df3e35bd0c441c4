// Lines behind a port server on the network: the command line and the port
// against the simulated device on a pseudo-terminal, served on loopback by a
// ser2net of the test's own. Each test starts its server in a process group
// of its own and kills the group at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <thread>

#include "frame/protocol_codes.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "loader/packet_set.h"
#include "sim/sim_device.h"
#include "support/child_process.h"
#include "support/hex_builder.h"
#include "support/port_server.h"

using namespace proshivon;
using namespace std::chrono_literals;
using proshivon::test::ChildResult;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string address(int port) {
  return test::rfc2217Address(port);
}

class NetLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::PortServer::installed())
      GTEST_SKIP() << test::PortServer::kProgram << " is not installed (scripts/install-deps.sh)";
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("proshivon_net_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    image_ = test::demoImage();
    std::ofstream(hexPath(), std::ios::binary) << test::hexText(image_);
  }
  void TearDown() override {
    stopServer();
    devices_.clear();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string hexPath() const { return (dir_ / "fw.hex").string(); }

  sim::SimDevice& startDevice() {
    devices_.push_back(std::make_unique<sim::SimDevice>(sim::SimOptions{}));
    std::string error;
    EXPECT_TRUE(devices_.back()->start(error)) << error;
    return *devices_.back();
  }

  // One server, one loopback port per device; the ports it serves.
  std::vector<int> startServer(const std::vector<sim::SimDevice*>& devices) {
    std::vector<std::string> lines;
    for (const sim::SimDevice* device : devices) lines.push_back(device->slavePath());
    server_.emplace(lines, (dir_ / "ser2net.yaml").string());
    EXPECT_TRUE(server_->waitListening()) << "ser2net does not listen";
    return server_->ports();
  }

  void stopServer() { server_.reset(); }

  ChildResult cli(std::vector<std::string> args, const std::function<void(const std::string&, pid_t)>& onOutput = {},
                  const std::string& timeScale = "0.25") {
    args.insert(args.begin(), PROSHIVON_CLI_PATH);
    // Under LeakSanitizer, the program's own leaks end in a failure; gensio's are not the program's.
    return test::runChild(args,
                          {"XDG_CONFIG_HOME=" + dir_.string(), "PROSHIVON_TIME_SCALE=" + timeScale,
                           std::string("LSAN_OPTIONS=suppressions=") + PROSHIVON_LSAN_SUPPRESSIONS},
                          60s, onOutput);
  }

  std::filesystem::path dir_;
  std::vector<std::uint8_t> image_;
  std::vector<std::unique_ptr<sim::SimDevice>> devices_;
  std::optional<test::PortServer> server_;
};

// The rate each sector request reached the device at.
std::vector<std::uint32_t> sectorRates(const sim::SimDevice& device) {
  std::vector<std::uint32_t> rates;
  for (const auto& r : device.requests())
    if (r.command == CmdWriteSector) rates.push_back(r.baud);
  return rates;
}

}  // namespace

TEST(NetAddressTest, ParsesWhatAGensioStringCanCarry) {
  const struct {
    const char* text;
    std::optional<NetAddress> parsed;
  } rows[] = {
      {"rfc2217://127.0.0.1:4001", NetAddress{"127.0.0.1", "4001"}},
      {"RFC2217://fixture-3.hall_b:65535", NetAddress{"fixture-3.hall_b", "65535"}},
      {"rfc2217://[::1]:4001", NetAddress{"::1", "4001"}},
      {"rfc2217://host:0", std::nullopt},
      {"rfc2217://host:65536", std::nullopt},
      {"rfc2217://host:", std::nullopt},
      {"rfc2217://host", std::nullopt},
      {"rfc2217://:4001", std::nullopt},
      {"rfc2217://::1:4001", std::nullopt},  // IPv6 only in brackets
      {"rfc2217://a,b:4001", std::nullopt},  // ',' separates a gensio string's parts
      {"rfc2217://a(b):4001", std::nullopt},
      {"rfc2217://[]:4001", std::nullopt},
      {"tcp://host:4001", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseNetAddress(row.text), row.parsed);
  }
  EXPECT_TRUE(isNetAddress("rfc2217://a,b:4001"));  // refused as malformed, not taken for a device path
  EXPECT_FALSE(isNetAddress("/dev/ttyUSB0"));
}

TEST_F(NetLineTest, LoadsTheWholeImageAtEitherRate) {
  const struct {
    std::vector<std::string> extra;
    std::uint32_t rate;
  } rows[] = {{{}, 9600}, {{"--rate", "115200"}, 115200}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rate);
    sim::SimDevice& device = startDevice();
    const std::vector<int> ports = startServer({&device});
    std::vector<std::string> args = {"load", hexPath(), "--port", address(ports[0])};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const ChildResult r = cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(device.memory(), image_);
    // The switch from 1200 bit/s went through the protocol to the device's line.
    const auto rates = sectorRates(device);
    ASSERT_FALSE(rates.empty());
    EXPECT_TRUE(std::all_of(rates.begin(), rates.end(), [&](std::uint32_t b) { return b == row.rate; }));
    EXPECT_EQ(device.requests().front().baud, 1200u);
    stopServer();
    devices_.clear();
  }
}

TEST_F(NetLineTest, LoadsTwoDevicesBehindTwoServerPortsAtOnce) {
  sim::SimDevice& first = startDevice();
  sim::SimDevice& second = startDevice();
  const std::vector<int> ports = startServer({&first, &second});
  const ChildResult r = cli({"load", hexPath(), "-p", address(ports[0]), "-p", address(ports[1])});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(first.memory(), image_);
  EXPECT_EQ(second.memory(), image_);
}

TEST_F(NetLineTest, AServerThatGoesMidLoadIsALostLine) {
  sim::SimDevice& device = startDevice();
  const std::vector<int> ports = startServer({&device});
  bool killed = false;
  // Real time: the retries alone would end the load within the scaled
  // time-outs; only the loss of the connection ends it so soon.
  const ChildResult r = cli({"load", hexPath(), "--port", address(ports[0])},
                            [&](const std::string& out, pid_t) {
                              if (killed || !contains(out, "Выполнено: 12 %")) return;
                              killed = true;
                              stopServer();
                            },
                            "1");
  ASSERT_TRUE(killed) << r.out << r.err;
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Соединение с сервером портов разорвано!")) << r.err;
  // Told as a lost line, not as a device that stopped answering.
  EXPECT_FALSE(contains(r.out + r.err, "Попытка")) << r.out << r.err;
}

TEST_F(NetLineTest, ServersThatCannotCarryTheLineRefuseThePort) {
  const test::SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const test::ClosingServer closing;
  ASSERT_NE(closing.port(), 0);

  const struct {
    std::string port;
    const char* text;
  } rows[] = {
      {address(silent.port()), "сервер портов не ответил за отведённое время"},
      {address(test::freeLoopbackPort()), "сервер портов отказал в соединении"},
      {"rfc2217://no-such-host.invalid:4001", "сервер портов не найден"},
      {address(closing.port()), "сервер портов закрыл соединение"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.port);
    // The connection's time limit shrinks with the others.
    const ChildResult r = cli({"identify", "--port", row.port}, {}, "0.05");
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, row.text)) << r.err;
  }

  const ChildResult malformed = cli({"identify", "--port", "rfc2217://fixture:port"});
  EXPECT_EQ(malformed.exitCode, 2) << malformed.err;
}

TEST_F(NetLineTest, AStopEndsTheConnectingAtOnce) {
  // A port that never answers, with no time limit to end the wait: only the
  // stop can.
  const test::SilentListener silent;
  ASSERT_NE(silent.port(), 0);

  SerialPort port;
  port.setConnectTimeout(std::chrono::hours(1));
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const OpenResult r = port.open(address(silent.port()), 1200, &stop);
  stopper.join();
  EXPECT_EQ(r.failure, OpenFailure::Stopped);
  EXPECT_FALSE(port.isOpen());
}

TEST_F(NetLineTest, AStopNeverWaitsOnAStalledServer) {
  sim::SimDevice& device = startDevice();
  const std::vector<int> ports = startServer({&device});
  SerialPort port;
  ASSERT_TRUE(port.open(address(ports[0]), 1200).ok());

  std::uint8_t buffer[kFrameBufferSize];
  const std::span<const std::uint8_t> request(buffer, buildIdentifyRequest(buffer));
  Event stop(Event::Reset::Manual);
  const auto answered = port.exchange(request, std::chrono::steady_clock::now() + 5s, stop);
  EXPECT_EQ(answered.end, SerialPort::Exchange::End::Replied);

  // The server stops, its connection stays: requests go unanswered, and the
  // port stops and closes all the same.
  server_->signal(SIGSTOP);
  stop.set();
  EXPECT_EQ(port.exchange(request, std::chrono::steady_clock::now() + 60s, stop).end,
            SerialPort::Exchange::End::Stopped);
  EXPECT_TRUE(port.close());
  EXPECT_FALSE(port.isOpen());
  server_->signal(SIGCONT);
}
