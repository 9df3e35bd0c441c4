#pragma once
// The exchange of a request for its reply, the same on every line the port
// runs on: a pseudo-terminal and the POSIX fake on Linux, the Win32 fake on
// Windows. Each test program instantiates the suite with rigs of its own.
//
// A rig holds a port on its line and plays the device's end:
//   OpenResult open();            the port opened at 1200 bit/s
//   Bytes receive(std::size_t);   what the port wrote, up to that many bytes
//   void send(const Bytes&);      bytes for the port to read
//   void unplug();                the line goes away
//   RecordingDisplay display;     what the port's listener told
//   static constexpr int kQuickSends;
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/link_frames.h"

namespace proshivon::test {

template <class Rig>
class LinkExchange : public ::testing::Test {
 protected:
  Rig rig_;
};

TYPED_TEST_SUITE_P(LinkExchange);

TYPED_TEST_P(LinkExchange, WritesTheFrameAndAssemblesRepliesHoweverTheyArrive) {
  auto& rig = this->rig_;
  ASSERT_TRUE(rig.open().ok());
  const Bytes reply = sectorReplyFrame();
  std::vector<std::pair<const char*, std::vector<Bytes>>> deliveries = {
      {"whole", {reply}},
      {"split after byte 2", {Bytes(reply.begin(), reply.begin() + 2), Bytes(reply.begin() + 2, reply.end())}},
      {"one byte per read", {}},
      {"noise first", {Bytes{0x13, 0x7E, 0x7E, 0x55, 0x31}, reply}},
  };
  for (auto b : reply) deliveries[2].second.push_back({b});
  for (const auto& [name, pieces] : deliveries) {
    SCOPED_TRACE(name);
    Bytes written;
    const SerialPort::Exchange x = exchangeSectorRequest(rig.port, [&] {
      written = rig.receive(kSectorRequest.size());
      for (const auto& p : pieces) {
        rig.send(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // each piece its own read
      }
    });
    EXPECT_EQ(written, kSectorRequest);
    ASSERT_EQ(x.end, SerialPort::Exchange::End::Replied);
    EXPECT_EQ(x.reply.check, FrameCheck::Good);
    EXPECT_EQ(replyBytes(x), reply);
  }
  EXPECT_TRUE(rig.display.boxes.empty());
}

TYPED_TEST_P(LinkExchange, ADamagedReplyIsMarkedAndAForeignOneIsNotTaken) {
  auto& rig = this->rig_;
  ASSERT_TRUE(rig.open().ok());
  Bytes damaged = sectorReplyFrame();
  damaged[5] ^= 0x40;
  SerialPort::Exchange x = exchangeSectorRequest(rig.port, [&] {
    rig.receive(kSectorRequest.size());
    rig.send(damaged);
  });
  ASSERT_EQ(x.end, SerialPort::Exchange::End::Replied);
  EXPECT_EQ(x.reply.check, FrameCheck::Damaged);

  // A reply to another command (a late one) is no reply to this request.
  Bytes foreign = sectorReplyFrame();
  foreign[2] = 0x31;
  x = exchangeSectorRequest(
      rig.port,
      [&] {
        rig.receive(kSectorRequest.size());
        rig.send(foreign);
      },
      std::chrono::milliseconds(300));
  EXPECT_EQ(x.end, SerialPort::Exchange::End::TimedOut);
}

TYPED_TEST_P(LinkExchange, AStopEndsTheWaitAndAnUnpluggedLineWakesTheSenderOnce) {
  auto& rig = this->rig_;
  ASSERT_TRUE(rig.open().ok());
  Event stop(Event::Reset::Manual);
  stop.set();
  EXPECT_EQ(rig.port.exchange(kSectorRequest, std::chrono::steady_clock::now() + std::chrono::seconds(5), stop).end,
            SerialPort::Exchange::End::Stopped);
  rig.receive(kSectorRequest.size());

  const SerialPort::Exchange x = exchangeSectorRequest(rig.port, [&] {
    rig.receive(kSectorRequest.size());
    rig.unplug();
  });
  EXPECT_EQ(x.end, SerialPort::Exchange::End::LineLost);
  // A resend meets the same loss at once.
  EXPECT_EQ(exchangeSectorRequest(rig.port).end, SerialPort::Exchange::End::LineLost);
  rig.port.close();
  EXPECT_EQ(rig.display.boxes.size(), 1u);  // told once, by whichever thread saw it first
}

// A device that answers at once, many times over: a resend asked for while
// the writer is still finishing the previous write must go out all the same.
TYPED_TEST_P(LinkExchange, QuickRepliesNeverSwallowAResend) {
  auto& rig = this->rig_;
  ASSERT_TRUE(rig.open().ok());
  std::atomic<bool> done{false};
  std::atomic<int> received{0};
  std::thread device([&] {
    while (!done) {
      if (rig.receive(kSectorRequest.size()).size() != kSectorRequest.size()) continue;
      ++received;
      rig.send(sectorReplyFrame(0xF3));
    }
  });
  int answered = 0;
  for (int i = 0; i < TypeParam::kQuickSends; ++i) {
    if (exchangeSectorRequest(rig.port).end != SerialPort::Exchange::End::Replied) break;
    ++answered;
  }
  done = true;
  device.join();
  EXPECT_EQ(answered, TypeParam::kQuickSends);
  EXPECT_EQ(received.load(), TypeParam::kQuickSends);
}

REGISTER_TYPED_TEST_SUITE_P(LinkExchange, WritesTheFrameAndAssemblesRepliesHoweverTheyArrive,
                            ADamagedReplyIsMarkedAndAForeignOneIsNotTaken,
                            AStopEndsTheWaitAndAnUnpluggedLineWakesTheSenderOnce, QuickRepliesNeverSwallowAResend);

}  // namespace proshivon::test
