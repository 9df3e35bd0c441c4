#pragma once
#include <cstdint>
#include <vector>

#include "frame/crc16.h"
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

// Hands the sector request to the port's writer as the transaction engine does.
inline void sendSectorRequest(SerialPort& port) {
  port.setRequest(kSectorRequest.data(), static_cast<std::uint32_t>(kSectorRequest.size()));
  port.replyEvent().reset();
  port.sendEvent().set();
}

}  // namespace proshivon::test
