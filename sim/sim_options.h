/*
 * Declares the simulator's option parser and the help text that documents it. The help text states
 * the defaults that SimOptions sets, so the two must be changed together. The parser's three
 * results let a caller mix these options with its own.
 */
#pragma once
#include <string>
#include <vector>

#include "sim/sim_device.h"

namespace proshivon::sim {

// Taken means the option and any value were used. Unknown means i is unchanged and the argument is
// not a simulator option. Bad means error holds the message.
enum class OptionResult { Taken, Unknown, Bad };

// Takes the device option at args[i] (--device-version, --sector-log2,
// --features, --dump, --fcs-order, --max-rate, --fault, --pace) with its
// value, advancing i past what it used.
OptionResult parseSimOption(const std::vector<std::string>& args, std::size_t& i, SimOptions& options,
                            std::string& error);

inline constexpr const char* kSimOptionsHelp =
    "  --device-version A.B.C.D\n"
    "                      bootloader version on the card (default 1.2.0.7, shown as 0102.00.07)\n"
    "  --sector-log2 N     sector size 2^N bytes (default 8)\n"
    "  --features 0xNN     feature bits of the card (default 0x04)\n"
    "  --dump FILE         write the device memory (0x40000 bytes) after each end of load\n"
    "  --fcs-order ORDER   byte order of the reply FCS: low (first, the default) or high\n"
    "  --max-rate R        refuse connection parameters that ask for a line rate above R\n"
    "                      bit/s (default 115200)\n"
    "  --fault SPEC        KIND:CMD:N[-M][:STATUS|:MS], KIND drop|status|fcs|trickle|garbage|echo|\n"
    "                      short|late, CMD identify|params|sector|blank|end|any|0xNN, N-M the\n"
    "                      occurrences or *; status replies with STATUS, late replies MS ms after\n"
    "                      the request (e.g. late:params:1:1500); or vanish:N (close the line\n"
    "                      after N sector requests). Repeatable.\n";

}  // namespace proshivon::sim
