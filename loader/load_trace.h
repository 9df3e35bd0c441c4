#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "frame/frame_reader.h"
#include "link/port_listener.h"
#include "loader/load_observer.h"

namespace proshivon {

// A diagnostic record of one run, one line per event, enough to tell from the
// file alone what went wrong in the field: every frame sent and received with
// its raw bytes and decoded fields, bytes outside frames, time-outs, retries,
// verdicts, rate changes, link faults and the caller's own notes. Each line
// starts with the seconds since the trace was created on the steady clock.
//
// Thread-safety: every member may be called from any thread (the port's
// reader and writer threads, the load worker, the caller). One mutex is held
// for the writing of each line and nothing else is ever waited on. Each line
// is flushed at once: a run that ends in a crash or a pulled cable still
// leaves its trace.
class LoadTrace final : public PortListener, public LoadObserver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Writes to `out` (not owned: it must outlive the trace) and hands the
  // port's reports on to `next`, if any, after tracing them. `clock` stands in
  // for the steady clock in tests.
  explicit LoadTrace(std::FILE* out, PortListener* next = nullptr, Clock clock = {});
  // Writes out the bytes of a frame that never closed.
  ~LoadTrace() override;
  LoadTrace(const LoadTrace&) = delete;
  LoadTrace& operator=(const LoadTrace&) = delete;

  // A line of the caller's own context (file, port, options); control
  // characters and bytes that are no UTF-8 are written as \xNN.
  void note(const std::string& text);

  // PortListener
  void onActivity(Direction direction) override;
  void onLinkFault(LinkFault fault, int error) override;
  void onTraffic(Direction direction, const std::uint8_t* data, std::size_t length,
                 std::uint32_t baud) override;

  // LoadObserver
  void onSend(LoadStep step, std::span<const std::uint8_t> request, int attempt) override;
  void onTimeout(LoadStep step, int timeouts) override;
  void onReply(LoadStep step, FrameCheck check, std::uint8_t status) override;
  void onNegative(LoadStep step, std::uint8_t status, bool retried) override;
  void onTransactionEnd(LoadStep step, Outcome outcome) override;
  void onLineRate(std::uint32_t baud) override;
  void onRateRefused(std::uint32_t asked, std::uint32_t instead) override;
  void onSector(std::uint32_t address, bool blank) override;

 private:
  // Writes one line: the timestamp, `mark` and `text`. Call with mutex_ held.
  void writeLine(char mark, const std::string& text);
  void event(const std::string& text);
  void writeStray(std::uint32_t baud, std::span<const std::uint8_t> raw, const char* why);
  void writeReply(std::uint32_t baud, const FramePiece& piece);
  void receive(const std::uint8_t* data, std::size_t length, std::uint32_t baud);

  std::FILE* const out_;
  PortListener* const next_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point start_;

  std::mutex mutex_;
  // Frames are cut by flags alone, whatever the loader expects at the moment:
  // the trace shows what the line carried, including what the port drops.
  FrameReader rx_{FrameReader::Flags::Own};
  std::uint32_t rxBaud_ = 0;
};

}  // namespace proshivon
