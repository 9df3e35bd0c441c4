#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "frame/crc16.h"
#include "link/event.h"
#include "link/serial_port.h"

namespace proshivon::test {

using Bytes = std::vector<std::uint8_t>;

// Request 0x30 for sector 0x0102 (stuffed; nothing to escape) and its reply,
// as the link tests of every platform exchange them.
inline const Bytes kSectorRequest = {0x7E, 0x30, 0x02, 0x01, 0xAB, 0xCD, 0x7E};

inline Bytes sectorReplyFrame(std::uint8_t status = 0x55) {
  Bytes body = {status, 0x30, 0x02, 0x01};
  const auto fcs = crc16(body.data(), 4);
  body.push_back(fcs & 0xFF);
  body.push_back(fcs >> 8);
  Bytes out = {0x7E};
  for (auto b : body) {
    if (b == 0x7E || b == 0x7D) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

// Exchanges the sector request as the transaction engine does, while
// `device` (when given) plays the other end on a thread of its own.
inline SerialPort::Exchange exchangeSectorRequest(SerialPort& port, const std::function<void()>& device = {},
                                                  std::chrono::milliseconds wait = std::chrono::seconds(2)) {
  Event stop(Event::Reset::Manual);
  std::thread other;
  if (device) other = std::thread(device);
  SerialPort::Exchange x = port.exchange(kSectorRequest, std::chrono::steady_clock::now() + wait, stop);
  if (other.joinable()) other.join();
  return x;
}

inline Bytes replyBytes(const SerialPort::Exchange& x) {
  return Bytes(x.reply.bytes.begin(), x.reply.bytes.begin() + x.reply.length);
}

}  // namespace proshivon::test
