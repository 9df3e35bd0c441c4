#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "frame/frame_reader.h"
#include "sim/fault_plan.h"

namespace proshivon::sim {

struct SimOptions {
  // Bytes 0..3 of the card; shown by the loader as bytes 3,2,1,0.
  std::array<std::uint8_t, 4> version{0x07, 0x00, 0x02, 0x01};
  std::uint8_t sectorSizeLog2 = 8;
  std::uint8_t features = 0x04;
  bool pace = false;  // answer no faster than a real line at the set speed
  bool fcsHighFirst = false;  // the byte order of the reply FCS
  std::uint32_t maxRate = 115200;  // line rates above it are refused
  std::string dumpPath;
  std::vector<Fault> faults;
};

// The device's bootloader on the master side of a pseudo-terminal. The loader
// opens the slave side like any serial line. Requests are answered only at the
// rate agreed for their step, as a real line would garble the rest.
class SimDevice {
 public:
  struct Request {
    std::uint8_t command = 0;
    std::uint16_t address = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t baud = 0;
    bool answered = false;
    std::uint8_t status = 0;
  };
  struct Stats {
    std::uint64_t wireBytes1200 = 0;  // both directions, counted at their rates
    std::uint64_t wireBytesOther = 0;
    double lineSeconds = 0;        // every byte at 10 bits at its rate
    double processingSeconds = 0;  // the device's own time per request
  };

  explicit SimDevice(SimOptions options);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // Opens the pseudo-terminal and starts serving; false with `error` set.
  bool start(std::string& error);
  void stop();
  const std::string& slavePath() const { return slavePath_; }

  std::vector<std::uint8_t> memory() const;
  std::vector<Request> requests() const;
  int endLoads() const { return endLoads_.load(); }
  bool vanished() const { return vanished_.load(); }
  Stats stats() const;

 private:
  void serve();
  // A frame as the line carried it, flags included.
  void onFrame(std::span<const std::uint8_t> raw);
  void reply(const std::vector<std::uint8_t>& request, std::uint8_t status,
             const std::vector<std::uint8_t>& payload, std::size_t requestWireLength);
  const Fault* faultFor(std::uint8_t command, std::uint32_t occurrence, std::uint32_t anyOccurrence,
                        Fault::Kind kind) const;
  std::uint32_t lineBaud() const;
  void vanish();
  // False when stop() came first.
  bool pauseUntil(std::chrono::steady_clock::time_point until);
  void writeDump();
  void countWire(std::size_t bytes, std::uint32_t baud);

  SimOptions options_;
  int master_ = -1;
  int slaveKeeper_ = -1;  // keeps the line alive while the loader reopens it
  int wakeFd_ = -1;
  std::string slavePath_;
  std::thread thread_;

  mutable std::mutex mutex_;  // memory_, requests_, stats_
  std::vector<std::uint8_t> memory_;
  std::vector<Request> requests_;
  Stats stats_;

  // Serving thread only.
  bool identified_ = false;
  bool parametersSet_ = false;
  std::uint32_t agreedBaud_ = 1200;
  std::uint32_t sectorRequests_ = 0;
  std::array<std::uint32_t, 256> occurrences_{};
  FrameReader reader_{FrameReader::Flags::Shared};
  std::chrono::steady_clock::time_point lastByte_;

  std::atomic<int> endLoads_{0};
  std::atomic<bool> vanished_{false};
};

// Parses "A.B.C.D" (decimal or 0x-hex parts) into card bytes 3,2,1,0.
bool parseVersion(const std::string& text, std::array<std::uint8_t, 4>& out);

}  // namespace proshivon::sim
