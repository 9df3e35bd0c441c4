#pragma once
#include <cstdint>

#include "loader/outcome.h"
#include "loader/timeouts.h"

namespace proshivon {

class Display;
class LoadObserver;
class SerialPort;
struct LoadState;

// What one load works with: its state, the line, the operator, the clock.
struct LoaderContext {
  LoadState& state;
  SerialPort& port;
  Display& display;
  Timing timing;
  LoadObserver* observer = nullptr;
};

// One request/reply exchange: the unescaped request is framed once and sent
// until the step's parser accepts a reply, with up to 5 time-outs and up to 5
// negative or damaged replies. A stop, given before or during the exchange,
// ends it at once and nothing more is sent; so does a lost line. Every
// operator message of a failure is shown here.
Outcome runTransaction(LoaderContext& ctx, const std::uint8_t* request, std::uint32_t length);

}  // namespace proshivon
