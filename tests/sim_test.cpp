#include <gtest/gtest.h>

#include <cstring>

#include "frame/frame_codec.h"
#include "link/serial_port.h"
#include "loader/packet_set.h"
#include "loader/settings_store.h"
#include "sim/sim_device.h"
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
    ASSERT_TRUE(device_->start(error)) << error;
    port_.setDevicePath(device_->slavePath());
    open(1200);
  }
  void open(std::uint32_t baud) {
    port_.setBaudRate(baud);
    ASSERT_TRUE(port_.open().ok());
  }
  // The reply's status, or -1 when none came.
  int exchange(Bytes request) {
    const auto length = static_cast<std::uint32_t>(request.size());
    request.resize(kFrameBufferSize);
    const auto n = stuffFrame(request.data(), length);
    port_.setRequest(request.data(), n);
    port_.replyEvent().reset();
    port_.sendEvent().set();
    if (!port_.replyEvent().wait(500ms)) return -1;
    SerialPort::Reply r;
    port_.takeReply(r);
    return r.bytes[1];
  }
  Bytes identify() {
    Bytes b(kMaxRequestLength);
    b.resize(buildIdentifyRequest(b.data()));
    return b;
  }
  Bytes parameters() {
    LoadState s;
    s.cardArea[kCardSectorSizeLog2] = 8;
    Bytes b(kMaxRequestLength);
    b.resize(buildParametersRequest(s, b.data()));
    return b;
  }
  Bytes sector(std::uint16_t number, std::uint8_t fill = 0x11) {
    LoadState s;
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
  ASSERT_TRUE(sim::parseFault("status:sector:2-5:0xF3", f, error));
  EXPECT_EQ(f.kind, sim::Fault::Kind::Status);
  EXPECT_EQ(f.command, 0x30);
  EXPECT_EQ(f.first, 2u);
  EXPECT_EQ(f.last, 5u);
  EXPECT_EQ(f.status, 0xF3);
  ASSERT_TRUE(sim::parseFault("drop:0x20:*", f, error));
  EXPECT_EQ(f.command, 0x20);
  EXPECT_EQ(f.last, UINT32_MAX);
  ASSERT_TRUE(sim::parseFault("late:params:1:1500", f, error));
  EXPECT_EQ(f.kind, sim::Fault::Kind::Late);
  EXPECT_EQ(f.command, 0x21);
  EXPECT_EQ(f.delayMs, 1500u);
  ASSERT_TRUE(sim::parseFault("vanish:3", f, error));
  EXPECT_EQ(f.first, 3u);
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
  EXPECT_EQ(exchange(sector(0)), -1);  // still at 1200 bit/s: noise to the device
  open(9600);
  EXPECT_EQ(exchange(sector(3)), StatusOk);
  EXPECT_EQ(exchange(sector(0x0400)), StatusBadAddress);
  Bytes damaged = sector(4);
  damaged[10] ^= 0x01;
  EXPECT_EQ(exchange(damaged), StatusBadPacket);
  EXPECT_EQ(exchange(identify()), -1);  // identification is heard at 1200 only
  const auto memory = device_->memory();
  EXPECT_EQ(memory[3 * 256], 0x11);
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
  EXPECT_EQ(exchange(identify()), -1);
  EXPECT_EQ(exchange(identify()), 0xF4);
  EXPECT_EQ(exchange(identify()), StatusOk);
  EXPECT_EQ(device_->requests().size(), 3u);
}
