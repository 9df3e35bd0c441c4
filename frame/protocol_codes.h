#pragma once
#include <cstdint>
#include <string>

namespace proshivon {

// The bootloader's request and status codes: one list for the loader and the
// simulated device.
enum : std::uint8_t {
  CmdIdentify = 0x20,
  CmdSetParameters = 0x21,
  CmdEndLoad = 0x22,
  CmdBlankSector = 0x24,
  CmdWriteSector = 0x30,
};

enum : std::uint8_t {
  StatusOk = 0x55,
  StatusBadPacket = 0xF0,
  StatusRefused = 0xF1,
  StatusBadAddress = 0xF2,
  StatusFault = 0xF3,
};

inline bool isNegativeStatus(std::uint8_t status) {
  return status >= 0xF0 && status <= 0xF8;
}

// True when `status` opens a reply frame: positive or negative.
inline bool isReplyStatus(std::uint8_t status) {
  return status == StatusOk || isNegativeStatus(status);
}

// Line-rate codes of the connection parameters: 1 is 1200 bit/s, 8 is 115200.
inline constexpr std::uint32_t kRateOfCode[9] = {0, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr std::uint8_t kBaudCode9600 = 4;
// The rate of identification and parameters, and the rate every device takes
// for the load.
inline constexpr std::uint32_t kIdentifyRate = 1200;
inline constexpr std::uint32_t kDefaultRate = 9600;

// The code of a line rate; 0 when the protocol has none for it.
inline constexpr std::uint8_t rateCode(std::uint32_t baud) {
  for (std::uint8_t code = 1; code < 9; ++code)
    if (kRateOfCode[code] == baud) return code;
  return 0;
}

// Every rate with a code, for messages: "1200, 2400, …, 115200".
inline std::string rateList() {
  std::string out;
  for (std::uint8_t code = 1; code < 9; ++code) out += (code > 1 ? ", " : "") + std::to_string(kRateOfCode[code]);
  return out;
}

}  // namespace proshivon
