#pragma once
#include "image/hex_reader.h"
#include "link/serial_port.h"
#include "loader/load_step.h"

namespace proshivon {

// How a transaction, a step or a whole run ended. Decisions are made on these
// values, never on the texts shown for them.
enum class Outcome {
  Success,
  Stopped,            // the operator's stop
  NoAnswer,           // five time-outs
  RetriesOut,         // five negative or damaged replies
  Refused,            // a negative reply that is not retried
  BadReply,           // an identification reply that could not be used
  LinkLost,           // the line went away, or nothing more could be written
  PortUnavailable,    // the port could not be opened: `open` says why
  HexRefused,         // the HEX file: `hex` says why
  DeviceUnsupported,  // the card or image asks what the requests cannot carry
  Internal,           // a request that could not be framed
};

struct LoadResult {
  LoadResult() = default;
  LoadResult(Outcome o, LoadStep s, OpenResult openResult = {}) : outcome(o), step(s), open(openResult) {}

  Outcome outcome = Outcome::Success;
  LoadStep step = LoadStep::Identify;  // the step it ended in
  OpenResult open;                     // with PortUnavailable
  HexError hex;                        // with HexRefused
  std::uint32_t lineRate = 0;          // the rate the sectors went at; 0 before it was agreed
  bool rateRefused = false;            // the device refused the rate asked for
  bool ok() const { return outcome == Outcome::Success; }
};

// The outcome's name in reports, logs and traces: stable, for scripts to match.
inline const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Success:
      return "success";
    case Outcome::Stopped:
      return "stopped";
    case Outcome::NoAnswer:
      return "no-answer";
    case Outcome::RetriesOut:
      return "retries-out";
    case Outcome::Refused:
      return "refused";
    case Outcome::BadReply:
      return "bad-reply";
    case Outcome::LinkLost:
      return "line-lost";
    case Outcome::PortUnavailable:
      return "port-unavailable";
    case Outcome::HexRefused:
      return "hex-refused";
    case Outcome::DeviceUnsupported:
      return "device-unsupported";
    case Outcome::Internal:
      return "internal-error";
  }
  return "unknown";
}

}  // namespace proshivon
