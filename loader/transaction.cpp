#include "loader/transaction.h"

#include <chrono>
#include <cstring>

#include "frame/frame_codec.h"
#include "link/serial_port.h"
#include "loader/load_events.h"
#include "loader/load_observer.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"

namespace proshivon {

using namespace std::chrono_literals;

namespace {

// Lets a late reply to the resent request before this one arrive; the next
// exchange drops it. False when a stop came meanwhile.
bool settleResent(LoaderContext& ctx, const std::uint8_t* request) {
  ResentRequest& resent = ctx.resent;
  if (!resent.pending) return true;
  resent.pending = false;
  if (std::memcmp(resent.echo, request + 1, sizeof resent.echo) != 0) return true;
  return !ctx.state.stopEvent.wait(resent.replyTime);
}

Outcome exchange(LoaderContext& ctx, const std::uint8_t* request, std::uint32_t length) {
  LoadObserver* const observer = ctx.observer;
  ctx.failed = {ctx.sector, ctx.sector ? std::optional(ctx.sectorAddress) : std::nullopt, std::nullopt, 0};
  if (ctx.state.stopRequested || !settleResent(ctx, request)) return Outcome::Stopped;
  const LoadStep step = ctx.state.loadStep;
  std::uint8_t tx[kFrameBufferSize];
  if (length > kFrameBufferSize) return Outcome::Internal;
  std::memcpy(tx, request, length);
  const std::uint32_t txLength = stuffFrame(tx, length);
  if (txLength == 0) return Outcome::Internal;

  int timeouts = 0;
  int negatives = 0;
  for (;;) {
    // A stop given since the button was pressed: nothing more goes out.
    if (ctx.state.stopRequested) return Outcome::Stopped;
    if (ctx.port.linkLost()) {
      ctx.events.problem({Problem::LinkLost});
      return Outcome::LinkLost;
    }
    if (timeouts >= kMaxTimeouts) {
      ctx.events.problem({Problem::NoAnswer});
      return Outcome::NoAnswer;
    }
    if (negatives >= kMaxNegativeReplies) {
      ctx.events.problem({Problem::RetriesOut});
      return Outcome::RetriesOut;
    }
    const int attempt = timeouts + negatives + 1;
    ctx.events.attempt({step, ctx.sector, attempt, timeouts});

    if (observer) observer->onSend(step, {request, length}, attempt);
    ctx.failed.attempts = attempt;
    const auto timeout = replyTimeout(ctx.state.loadStep, txLength, ctx.port.rate(), ctx.timing);
    if (timeouts > 0) {
      ctx.resent.pending = true;
      std::memcpy(ctx.resent.echo, request + 1, sizeof ctx.resent.echo);
      ctx.resent.replyTime = timeout;
    }
    // Only a reply that echoes this request counts: a late reply to an
    // earlier request can complete just as this one goes out.
    const SerialPort::Exchange x =
        ctx.port.exchange({tx, txLength}, std::chrono::steady_clock::now() + timeout, ctx.state.stopEvent);
    if (x.end == SerialPort::Exchange::End::Stopped) return Outcome::Stopped;
    if (x.end == SerialPort::Exchange::End::LineLost) continue;  // said at the top of the loop
    if (x.end == SerialPort::Exchange::End::TimedOut) {
      ++timeouts;
      if (observer) observer->onTimeout(step, timeouts);
      continue;
    }
    const SerialPort::Reply& reply = x.reply;
    if (observer) observer->onReply(step, reply.check, reply.length > 1 ? reply.bytes[1] : 0);
    // A reply whose FCS fails, or that closes before it can hold one, came
    // from the device all the same: a failed attempt, not silence.
    if (reply.check != FrameCheck::Good) {
      ++negatives;
      continue;
    }
    if (parseReply(ctx.state, ctx.events, reply.bytes.data(), reply.length, request)) return Outcome::Success;
    const std::uint8_t status = reply.bytes[1];
    if (!isNegativeStatus(status)) return Outcome::BadReply;
    const Verdict verdict = classifyNegative(step, status);
    ctx.failed.status = status;
    ctx.events.negativeReply({step, ctx.sector, status, verdict == Verdict::Retry});
    if (observer) observer->onNegative(step, status, verdict == Verdict::Retry);
    if (verdict == Verdict::GiveUp) return Outcome::Refused;
    ++negatives;
  }
}

}  // namespace

Outcome runTransaction(LoaderContext& ctx, const std::uint8_t* request, std::uint32_t length) {
  const Outcome outcome = exchange(ctx, request, length);
  if (outcome == Outcome::Success) ctx.failed = {};
  if (ctx.observer) ctx.observer->onTransactionEnd(ctx.state.loadStep, outcome);
  return outcome;
}

}  // namespace proshivon
