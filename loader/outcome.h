#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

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

// What made a run fail, or what the operator must acknowledge, as it happens.
enum class Problem {
  NoAnswer,         // five time-outs
  RetriesOut,       // five negative or damaged replies
  LinkLost,         // the line went away
  BadReply,         // an identification reply that cannot be used
  CardUnsupported,  // the card asks for a sector the requests cannot carry
  SectorNumbers,    // the image's sector numbers do not fit the requests
  HexRefused,       // the HEX reader's refusal
};

struct ProblemReport {
  Problem kind;
  std::uint8_t sectorSizeLog2 = 0;  // CardUnsupported
  std::uint32_t lastAddress = 0;    // SectorNumbers
  std::uint32_t sectorSize = 0;     // SectorNumbers
  HexError hex{};                   // HexRefused
};

// Where a run failed, as far as each fact applies; empty where none does.
struct FailurePoint {
  std::optional<std::uint32_t> sector{};   // the sector number, with WriteSectors
  std::optional<std::uint32_t> address{};  // its first byte
  std::optional<std::uint8_t> status{};    // the device's last negative status
  int attempts = 0;                      // sends of the failing request; 0 for none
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
  FailurePoint where;                  // of a failure or a stop
  std::optional<ProblemReport> refusal;  // with DeviceUnsupported: what was refused
  // From the press to the end of the run, less the time the operator took to
  // acknowledge its messages.
  std::chrono::milliseconds elapsed{0};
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

// The step's name in reports and logs: stable, for scripts to match.
inline const char* stepKey(LoadStep step) {
  switch (step) {
    case LoadStep::Identify:
      return "identify";
    case LoadStep::SetParameters:
      return "parameters";
    case LoadStep::WriteSectors:
      return "sectors";
    case LoadStep::EndLoad:
      return "end-of-load";
  }
  return "unknown";
}

}  // namespace proshivon
