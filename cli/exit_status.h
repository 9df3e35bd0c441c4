#pragma once
#include "loader/outcome.h"

namespace proshivon {

// The command line's exit statuses, one per kind of outcome, for scripts.
enum ExitStatus : int {
  kExitOk = 0,
  kExitDeviceFailed = 1,  // the device refused, or the load failed at the device
  kExitUsage = 2,
  kExitHexFile = 3,       // the HEX file is refused or unreadable
  kExitPort = 4,          // the port cannot be opened
  kExitNoAnswer = 5,      // the device did not answer, or the line was lost
};

// The status of a finished run; a stop by a signal is 128 + that signal.
inline int exitStatusOf(const LoadResult& r, int stopSignal) {
  switch (r.outcome) {
    case Outcome::Success:
      return kExitOk;
    case Outcome::Stopped:
      return stopSignal ? 128 + stopSignal : kExitDeviceFailed;
    case Outcome::NoAnswer:
    case Outcome::LinkLost:
      return kExitNoAnswer;
    case Outcome::PortUnavailable:
      return kExitPort;
    case Outcome::HexRefused:
      return kExitHexFile;
    case Outcome::RetriesOut:
    case Outcome::Refused:
    case Outcome::BadReply:
    case Outcome::DeviceUnsupported:
    case Outcome::Internal:
      return kExitDeviceFailed;
  }
  return kExitDeviceFailed;
}

}  // namespace proshivon
