#include "loader/transaction.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "frame/frame_codec.h"
#include "link/serial_port.h"
#include "loader/display.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"
#include "util/format.h"

namespace proshivon {

using namespace std::chrono_literals;

namespace {

const char* stepText(LoadStep step) {
  switch (step) {
    case LoadStep::Identify:
      return "Получаю визитку устройства...";
    case LoadStep::SetParameters:
      return "Устанавливаю параметры соединения...";
    case LoadStep::WriteSectors:
      return "Выполняется загрузка...";
    case LoadStep::EndLoad:
      return "Окончание загрузки...";
  }
  return "";
}

// The reply's command and address echo, unescaped, against the request's.
bool echoes(const SerialPort::Reply& reply, const std::uint8_t* request) {
  return reply.length >= 8 && std::memcmp(reply.bytes.data() + 2, request + 1, 3) == 0;
}

}  // namespace

bool runTransaction(LoaderContext& ctx, const std::uint8_t* request, std::uint32_t length) {
  std::uint8_t tx[kFrameBufferSize];
  if (length > kFrameBufferSize) return false;
  std::memcpy(tx, request, length);
  const std::uint32_t txLength = stuffFrame(tx, length);
  if (txLength == 0) return false;
  ctx.port.setRequest(tx, txLength);

  int timeouts = 0;
  int negatives = 0;
  SerialPort::Reply reply;
  for (;;) {
    if (timeouts >= kMaxTimeouts) {
      ctx.display.messageBox("Прибор не отвечает!", "Информация", IconKind::Information);
      return false;
    }
    if (negatives >= kMaxNegativeReplies) {
      ctx.display.messageBox("Попытки связи прерваны! Невозможно выполнить операцию!", "Информация",
                             IconKind::Information);
      return false;
    }
    ctx.display.showStatus(timeouts > 0 ? format("Попытка №%d", timeouts + 1) : stepText(ctx.state.loadStep));

    // Cleared before the request goes out and set only by the reader, so a
    // reply that comes back before the wait begins is still seen.
    ctx.port.replyEvent().reset();
    ctx.port.sendEvent().set();
    const auto timeout = replyTimeout(ctx.state.loadStep, txLength, ctx.port.getBaudRate(), ctx.timing);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool stopped = false, answered = false;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto woken = Event::waitAny(ctx.state.stopEvent, ctx.port.replyEvent(), std::max(left, 0ms));
      if (woken == Event::Woken::First) {
        stopped = true;
        break;
      }
      if (woken == Event::Woken::TimedOut) break;
      ctx.port.replyEvent().reset();
      // A late reply to an earlier request can complete just as this one goes
      // out; only a reply that echoes this request counts.
      if (ctx.port.takeReply(reply) && echoes(reply, request)) {
        answered = true;
        break;
      }
    }
    if (stopped) return false;
    if (!answered) {
      ++timeouts;
      continue;
    }
    if (reply.damagedFrame) {
      ++negatives;
      continue;
    }
    if (parseReply(ctx.state, ctx.display, reply.bytes.data(), reply.length, request)) return true;
    const std::uint8_t status = reply.bytes[1];
    if (!isNegativeStatus(status)) return false;
    const Negative n = classifyNegative(ctx.state.loadStep, status);
    ctx.display.showStatus(n.text);
    if (n.verdict == Verdict::GiveUp) return false;
    ++negatives;
  }
}

}  // namespace proshivon
