// The reply parser and the negative-reply rules on arbitrary unescaped replies
// in every step: no crash, and an identification is accepted only with a
// whole card and a positive status.
#include <cstring>
#include <string>

#include "loader/messages.h"
#include "loader/null_display.h"
#include "loader/packet_set.h"

using proshivon::NullDisplay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace proshivon;
  if (size < 1 || size > 4096) return 0;
  NullDisplay display;
  LoadState state;
  state.loadStep = static_cast<LoadStep>(data[0] % 4);
  std::uint8_t request[kMaxRequestLength];
  buildIdentifyRequest(request);
  const std::uint8_t* reply = data + 1;
  const auto length = static_cast<std::uint32_t>(size - 1);
  const bool accepted = parseReply(state, display, reply, length, request);
  if (accepted && state.loadStep == LoadStep::Identify &&
      (length < 8 + kCardSize || isNegativeStatus(reply[1])))
    __builtin_trap();
  if (length >= 2 && isNegativeStatus(reply[1])) {
    const char* text = messages::negativeText(state.loadStep, reply[1]);
    if (!text || !*text) __builtin_trap();
  }
  if (accepted && state.loadStep == LoadStep::Identify) {
    std::uint8_t params[kMaxRequestLength];
    if (cardSectorSizeFits(state) && buildParametersRequest(state, params) != 14) __builtin_trap();
  }
  return 0;
}
