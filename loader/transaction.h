#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "loader/outcome.h"
#include "loader/timeouts.h"

namespace proshivon {

class LoadEvents;
class LoadObserver;
class SerialPort;
struct LoadState;

// A request that was sent again after a time-out: a reply to an earlier copy
// may still be on its way after the exchange ended.
struct ResentRequest {
  bool pending = false;
  std::uint8_t echo[3] = {};  // command and address, as its reply echoes them
  std::chrono::milliseconds replyTime{0};
};

// What one load works with: its state, the line, the operator, the clock.
struct LoaderContext {
  LoadState& state;
  SerialPort& port;
  LoadEvents& events;
  Timing timing;
  LoadObserver* observer = nullptr;
  // Kept from one exchange to the next; cleared when the line is reopened.
  ResentRequest resent{};
  // The sector the next exchanges carry; none outside the sector pass.
  std::optional<std::uint32_t> sector{};
  std::uint32_t sectorAddress = 0;
  // Where the last exchange failed; empty after one that succeeded.
  FailurePoint failed{};
};

// One request/reply exchange: the unescaped request is framed once and sent
// until the step's parser accepts a reply, with up to 5 time-outs and up to 5
// negative or damaged replies. A stop, given before or during the exchange,
// ends it at once and nothing more is sent; so does a lost line. Every
// attempt, negative reply and problem is reported here, as it happens; a
// failure leaves where it happened in ctx.failed.
//
// After a request was resent, a late reply to an earlier copy may still come.
// A request whose reply echoes the same command and address (the parameters
// asked for again at 9600 bit/s) is sent only once that request's reply time
// has passed, and what came meanwhile is dropped: the echo could not tell the
// late reply from its own. Requests with another echo need no wait, since a
// reply that does not echo them is never taken.
Outcome runTransaction(LoaderContext& ctx, const std::uint8_t* request, std::uint32_t length);

}  // namespace proshivon
