#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace proshivon::sim {

// One injected fault: which replies it touches and what it does to them.
struct Fault {
  enum class Kind {
    Drop,       // no reply at all
    Status,     // reply with `status` instead (nothing is carried out)
    BadFcs,     // reply with a corrupted FCS
    Trickle,    // reply one byte per write
    Garbage,    // noise before the reply
    WrongEcho,  // reply echoing another address
    Short,      // reply cut off before its FCS
    Vanish,     // close the line after `first` sector requests
    Late,       // reply only `delayMs` after the request came (a device busy erasing)
  };
  Kind kind = Kind::Drop;
  std::uint8_t command = 0;  // 0: any command
  std::uint32_t first = 1;   // occurrences of that command, counted from 1
  std::uint32_t last = 1;
  std::uint8_t status = 0;
  std::uint32_t delayMs = 0;
};

// KIND:CMD:N[-M][:STATUS|:MS], or vanish:N. CMD is a code (0x30) or one of
// identify, params, sector, blank, end, any. N-M may be '*' for every one.
// status takes the STATUS to reply with, late the delay in milliseconds.
// Examples: drop:identify:1-2, status:sector:1-5:0xF3, late:params:1:1500,
// fcs:end:1, vanish:3.
bool parseFault(const std::string& spec, Fault& out, std::string& error);

}  // namespace proshivon::sim
