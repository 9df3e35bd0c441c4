// The simulated device needs a pseudo-terminal, which Windows has not. There
// the command line offers no --simulate; these stand in so that it links, and
// refuse whatever reaches them.
#include "sim/sim_device.h"
#include "sim/sim_options.h"

namespace proshivon::sim {

namespace {

constexpr const char* kUnavailable = "the simulated device needs a pseudo-terminal, which Windows has not";

}  // namespace

OptionResult parseSimOption(const std::vector<std::string>&, std::size_t&, SimOptions&, std::string& error) {
  error = kUnavailable;
  return OptionResult::Bad;
}

SimDevice::SimDevice(SimOptions options) : options_(std::move(options)) {}

SimDevice::~SimDevice() = default;

bool SimDevice::start(std::string& error) {
  error = kUnavailable;
  return false;
}

void SimDevice::stop() {}

std::vector<std::uint8_t> SimDevice::memory() const {
  std::lock_guard lock(mutex_);
  return memory_;
}

}  // namespace proshivon::sim
