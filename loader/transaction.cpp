#include "loader/transaction.h"

#include <cstring>

#include "frame/frame_codec.h"
#include "link/serial_port.h"
#include "loader/display.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"
#include "util/format.h"

namespace proshivon {

namespace {

const char* stepText(LoadStep step) {
  switch (step) {
    case LoadStep::Identify: return "Получаю визитку устройства...";
    case LoadStep::SetParameters: return "Устанавливаю параметры соединения...";
    case LoadStep::WriteSectors: return "Выполняется загрузка...";
    case LoadStep::EndLoad: return "Окончание загрузки...";
  }
  return "";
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
    const auto woken = Event::waitAny(ctx.state.stopEvent, ctx.port.replyEvent(), timeout);
    if (woken == Event::Woken::First) return false;
    if (woken == Event::Woken::TimedOut || !ctx.port.takeReply(reply)) {
      ++timeouts;
      continue;
    }
    if (reply.damaged) {
      ++negatives;
      continue;
    }
    if (parseReply(ctx.state, ctx.display, reply.bytes.data(), reply.length, tx)) return true;
    const std::uint8_t status = reply.bytes[1];
    if (!isNegativeStatus(status)) return false;
    const Negative n = classifyNegative(ctx.state.loadStep, status);
    ctx.display.showStatus(n.text);
    if (n.verdict == Verdict::GiveUp) return false;
    ++negatives;
  }
}

}  // namespace proshivon
