#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "image/hex_reader.h"
#include "link/port_listener.h"
#include "link/serial_port.h"
#include "loader/load_state.h"
#include "loader/load_step.h"
#include "loader/outcome.h"

namespace proshivon {

// A run has up to two phases: the identification, and the load that follows
// it. Each front end shows a phase's start and end in its own way.
enum class RunPhase { Identify, Load };

// The line a run works on: a COM number, or a device path (then `number` is
// unused), at a line rate.
struct PortInfo {
  int number = 0;
  std::string path;  // empty: the line is known by its number
  std::uint32_t rate = 0;
};

// One request goes out: `number` counts every send of the request from 1;
// `timeouts` the sends that met silence so far.
struct Attempt {
  LoadStep step;
  std::optional<std::uint32_t> sector{};  // with WriteSectors
  int number = 1;
  int timeouts = 0;
};

// The device answered a request negatively.
struct NegativeReply {
  LoadStep step;
  std::optional<std::uint32_t> sector{};  // with WriteSectors
  std::uint8_t status = 0;
  bool retried = false;  // false: the step gives up on it
};

// A sector went through. Bytes count from the image's first address;
// `total` is last - first of the used range, so the last sector reaches it.
struct Progress {
  std::uint32_t sector = 0;
  std::uint32_t address = 0;  // the sector's first byte
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint32_t sectorSize = 0;
};

// The facts of a run, as they happen, for every front end: the window turns
// them into its display operations (DisplayEvents), the command line into its
// lines and its report. The texts for them are made in one place
// (loader/messages.h); nothing here is text.
//
// Called on the load worker, which may wait until an event has taken effect
// (a message box is acknowledged), except lineActivity and linkFault: those
// come from the port's threads and must never wait.
class LoadEvents {
 public:
  virtual ~LoadEvents() = default;

  virtual void phaseStarted(RunPhase phase) = 0;
  // The phase ended with `result`; `runEnds` is false only after an
  // identification that a load follows.
  virtual void phaseFinished(RunPhase phase, const LoadResult& result, bool runEnds) = 0;
  virtual void portOpened(const PortInfo& port) = 0;
  // `running`: during a run (the press), rather than before any (the window's start).
  virtual void portRefused(const PortInfo& port, const OpenResult& result, bool running) = 0;
  virtual void attempt(const Attempt& attempt) = 0;
  virtual void negativeReply(const NegativeReply& reply) = 0;
  virtual void deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>& card) = 0;
  // The device refused the rate asked for and took `instead`.
  virtual void rateRefused(std::uint32_t asked, std::uint32_t instead) = 0;
  // The sector pass begins: `total` as in Progress.
  virtual void sectorsStarted(std::uint32_t total) = 0;
  virtual void progress(const Progress& progress) = 0;
  virtual void problem(const ProblemReport& problem) = 0;

  // From the port's threads; never waits.
  virtual void lineActivity(Direction direction) = 0;
  virtual void linkFault(LinkFault fault) = 0;
};

}  // namespace proshivon
