/*
 * Writes a timestamped text trace of a load: the bytes sent and received with their decoded frame
 * fields, the load worker's protocol events, link faults and free notes. As a port listener it
 * records each call and then passes the same call on to the next listener, if there is one. The
 * observer callbacks each become one '*' line through event(). Every line is written under mutex_
 * and flushed at once, so lines from concurrent callers do not interleave and a cut-off run still
 * leaves its last lines in the file. Received chunks go through a frame splitter that keeps a
 * partial frame between chunks; the destructor writes whatever is still pending.
 */
#include "loader/load_trace.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>

#include "frame/crc16.h"
#include "frame/frame_codec.h"
#include "frame/protocol_codes.h"
#include "proshivon/version.h"
#include "util/control_escape.h"
#include "util/format.h"
#include "util/system_text.h"

namespace proshivon {

namespace {

// Upper-case hex pairs separated by single spaces, e.g. {0x7E, 0x20} gives "7E 20"; three
// characters per byte reserve room for the separators.
std::string hexBytes(const std::uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    if (i) s += ' ';
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 0xF];
  }
  return s;
}

const char* stepName(LoadStep step) {
  switch (step) {
    case LoadStep::Identify:
      return "identify";
    case LoadStep::SetParameters:
      return "parameters";
    case LoadStep::WriteSectors:
      return "sectors";
    case LoadStep::EndLoad:
      return "end of load";
  }
  // Reached only for a value outside the enumeration.
  return "unknown step";
}

// "identify (0x20)", "unknown 0x41".
std::string commandText(std::uint8_t command) {
  // Stays null for a code outside the five known commands, which then prints as "unknown".
  const char* name = nullptr;
  switch (command) {
    case CmdIdentify:
      name = "identify";
      break;
    case CmdSetParameters:
      name = "params";
      break;
    case CmdEndLoad:
      name = "end";
      break;
    case CmdBlankSector:
      name = "blank";
      break;
    case CmdWriteSector:
      name = "sector";
      break;
  }
  std::string s;
  if (name)
    s += format("%s (0x%02X)", name, command);
  else
    s += format("unknown 0x%02X", command);
  return s;
}

// "ok (0x55)", "negative 0xF2 bad address", "unknown 0x13".
std::string statusText(std::uint8_t status) {
  std::string s;
  // Success is tested first; a negative status with no name below keeps only "negative 0xNN".
  if (status == StatusOk) {
    s += format("ok (0x%02X)", status);
  } else if (isNegativeStatus(status)) {
    s += format("negative 0x%02X", status);
    switch (status) {
      case StatusBadPacket:
        s += " bad packet";
        break;
      case StatusRefused:
        s += " refused";
        break;
      case StatusBadAddress:
        s += " bad address";
        break;
      case StatusFault:
        s += " write fault";
        break;
    }
  } else {
    s += format("unknown 0x%02X", status);
  }
  return s;
}

const char* checkName(FrameCheck check) {
  switch (check) {
    case FrameCheck::Good:
      return "good";
    case FrameCheck::Damaged:
      return "damaged";
    case FrameCheck::TooShort:
      return "too short";
  }
  return "unknown";
}

const char* faultName(LinkFault fault) {
  switch (fault) {
    case LinkFault::SetDtrFailed:
      return "DTR could not be set";
    case LinkFault::SetRtsFailed:
      return "RTS could not be set";
    case LinkFault::WriteFailed:
      return "write failed";
    case LinkFault::WriteTimedOut:
      return "write timed out";
    case LinkFault::LineLost:
      return "line lost";
    case LinkFault::WriteWaitFailed:
      return "wait for the write failed";
    case LinkFault::ReadWaitFailed:
      return "wait for bytes failed";
    case LinkFault::ConnectionLost:
      return "connection to the port server lost";
  }
  return "unknown fault";
}

// Narrows the length to the 32 bits crc16 takes.
std::uint16_t crcOf(const std::uint8_t* data, std::size_t length) {
  return crc16(data, static_cast<std::uint32_t>(length));
}

// The decoded fields of a request as written: one whole stuffed frame.
std::string describeRequest(const std::uint8_t* data, std::size_t length) {
  // Anything not bracketed by flags, or longer than kFrameBufferSize, is refused before it is
  // copied.
  if (length < 2 || data[0] != kFlag || data[length - 1] != kFlag || length > kFrameBufferSize)
    return "not a frame";
  // unstuffFrame takes a writable buffer, so the const input is copied and unstuffed in the copy;
  // n is the unstuffed length.
  std::vector<std::uint8_t> f(data, data + length);
  const std::uint32_t n = unstuffFrame(f.data(), static_cast<std::uint32_t>(length));
  // Flag, command, address (2), FCS (2), flag.
  if (n < 7) return "request too short";
  std::string s = "request " + commandText(f[1]);
  // The address is little-endian in bytes 2 and 3; the payload is what is left after the seven
  // fixed bytes, e.g. n = 9 gives 2 bytes.
  s += format(" address 0x%04X payload %u bytes", static_cast<unsigned>(f[2] | f[3] << 8), n - 7);
  s += checkRequest(f.data(), n) == FrameCheck::Good ? " FCS ok" : " FCS bad";
  return s;
}

// The decoded fields of a received frame from its opening flag on; as many as
// it holds when it is too short.
std::string describeReply(const std::uint8_t* data, std::size_t length) {
  // No flag check here: the splitter hands over a frame from its opening flag on.
  std::vector<std::uint8_t> f(data, data + length);
  const std::uint32_t n = unstuffFrame(f.data(), static_cast<std::uint32_t>(length));
  const std::uint32_t body = n - 2;
  std::string s = "reply";
  if (body >= 1) s += " " + statusText(f[1]);
  if (body >= 2) s += " to " + commandText(f[2]);
  if (body >= 4) s += format(" address 0x%04X", static_cast<unsigned>(f[3] | f[4] << 8));
  const FrameCheck check = checkReply(f.data(), n);
  // Eight fixed bytes in a reply: flag, status, command, two address bytes, two FCS bytes, flag;
  // e.g. n = 12 gives a 4-byte payload.
  if (check != FrameCheck::TooShort) s += format(" payload %u bytes", n - 8);
  s += " FCS ";
  s += checkName(check);
  if (check == FrameCheck::Good) {
    // Both orders pass the check; which one came is worth knowing.
    const std::uint16_t fcs = crcOf(f.data() + 1, n - 4);
    const bool lowFirst = f[n - 3] == (fcs & 0xFF) && f[n - 2] == fcs >> 8;
    if (!lowFirst) s += ", high byte first";
  }
  return s;
}

}  // namespace

// A null clock falls back to the steady clock; start_ is the zero of every time stamp in the
// trace.
LoadTrace::LoadTrace(std::FILE* out, PortListener* next, Clock clock)
    : out_(out),
      next_(next),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      start_(clock_()) {
  // The wall clock once, so that the trace can be set beside other records.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char when[64] = "?";
  // If localtime_r fails, the header keeps "?" in place of the time.
  if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
  std::string head = "proshivon ";
  head += kProgramVersion;
  head += " trace, started ";
  head += when;
  head += "; seconds since then, > sent, < received, * load events, ! link faults, # notes";
  std::lock_guard lock(mutex_);
  writeLine('#', head);
}

// A frame that was begun but never closed is written as stray bytes, at the rate of its last
// chunk.
LoadTrace::~LoadTrace() {
  std::lock_guard lock(mutex_);
  // Bytes outside frames were written at the end of their chunk already.
  if (!rx_.pending().empty()) writeStray(rxBaud_, rx_.pending(), "unfinished frame");
}

// Callers hold mutex_. Seconds are padded to five places and microseconds to six digits, e.g.
// 2,500,123 µs prints as "    2.500123".
void LoadTrace::writeLine(char mark, const std::string& text) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_() - start_).count();
  std::fprintf(out_, "%5lld.%06lld %c %s\n", static_cast<long long>(us / 1000000),
               static_cast<long long>(us % 1000000), mark, text.c_str());
  std::fflush(out_);
}

void LoadTrace::event(const std::string& text) {
  std::lock_guard lock(mutex_);
  writeLine('*', text);
}

void LoadTrace::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Control characters are escaped so that each note stays on a single line of the trace.
  writeLine('#', escapeControl(text, HexDigits::Upper));
}

void LoadTrace::onActivity(Direction direction) {
  if (next_) next_->onActivity(direction);
}

// The line is written in its own scope, so the lock is released before the next listener is
// called.
void LoadTrace::onLinkFault(LinkFault fault, int error) {
  {
    std::string s = faultName(fault);
    if (error != 0) s += format(" (error %d: %s)", error, systemErrorText(error).c_str());
    std::lock_guard lock(mutex_);
    writeLine('!', s);
  }
  if (next_) next_->onLinkFault(fault, error);
}

void LoadTrace::onTraffic(Direction direction, const std::uint8_t* data, std::size_t length,
                          std::uint32_t baud) {
  // Each sent buffer is taken as one whole stuffed frame. Received chunks may split or join
  // frames, so they go through receive().
  if (direction == Direction::Out) {
    std::string s;
    s += format("%u  ", baud);
    s += hexBytes(data, length) + "  | " + describeRequest(data, length);
    std::lock_guard lock(mutex_);
    writeLine('>', s);
  } else {
    std::lock_guard lock(mutex_);
    receive(data, length, baud);
  }
  // The next listener gets the same call after the trace line is written, with the lock already
  // released.
  if (next_) next_->onTraffic(direction, data, length, baud);
}

void LoadTrace::writeStray(std::uint32_t baud, std::span<const std::uint8_t> raw, const char* why) {
  std::string s;
  s += format("%u  ", baud);
  s += hexBytes(raw.data(), raw.size());
  s += format("  | stray %zu bytes", raw.size());
  if (why) s += format(" (%s)", why);
  writeLine('<', s);
}

void LoadTrace::writeReply(std::uint32_t baud, const FramePiece& piece) {
  // Idle flags before the opening one stay in the raw bytes but are no part
  // of the frame.
  std::string s;
  s += format("%u  ", baud);
  s += hexBytes(piece.raw.data(), piece.raw.size()) + "  | " + describeReply(piece.frame.data(), piece.frame.size());
  writeLine('<', s);
}

void LoadTrace::receive(const std::uint8_t* data, std::size_t length, std::uint32_t baud) {
  // Kept so that the destructor can label the pending bytes with the rate they came in at.
  rxBaud_ = baud;
  rx_.feed({data, length}, [&](const FramePiece& piece) {
    switch (piece.kind) {
      case FramePiece::Kind::Frame:
        writeReply(baud, piece);
        break;
      case FramePiece::Kind::Stray:
        writeStray(baud, piece.raw, nullptr);
        break;
      // An overlong piece is written raw with its reason, and no decoding is tried.
      case FramePiece::Kind::Overlong:
        // No room left for a closing flag in the port's buffer: the port gives
        // up on such a frame as well.
        writeStray(baud, piece.raw, "no closing flag");
        break;
    }
    return true;
  });
}

void LoadTrace::onSend(LoadStep step, std::span<const std::uint8_t> request, int attempt) {
  std::string s;
  s += format("send %s attempt %d", stepName(step), attempt);
  // The request here is unstuffed: byte 1 is the command and bytes 2 and 3 the address, so four
  // bytes are needed to read them.
  if (request.size() >= 4)
    s += format(": %s address 0x%04X, %zu bytes unescaped", commandText(request[1]).c_str(),
            static_cast<unsigned>(request[2] | request[3] << 8), request.size());
  event(s);
}

void LoadTrace::onTimeout(LoadStep step, int timeouts) {
  std::string s;
  s += format("time-out %s, %d so far", stepName(step), timeouts);
  event(s);
}

void LoadTrace::onReply(LoadStep step, FrameCheck check, std::uint8_t status) {
  std::string s;
  s += format("reply taken %s: FCS %s, status %s", stepName(step), checkName(check),
          statusText(status).c_str());
  event(s);
}

void LoadTrace::onNegative(LoadStep step, std::uint8_t status, bool retried) {
  std::string s;
  s += format("negative %s: status %s, %s", stepName(step), statusText(status).c_str(),
          retried ? "retried" : "given up");
  event(s);
}

void LoadTrace::onTransactionEnd(LoadStep step, Outcome outcome) {
  std::string s;
  s += format("transaction %s ended: %s", stepName(step), outcomeName(outcome));
  event(s);
}

void LoadTrace::onLineRate(std::uint32_t baud) {
  std::string s;
  s += format("rate %u", baud);
  event(s);
}

void LoadTrace::onRateRefused(std::uint32_t asked, std::uint32_t instead) {
  std::string s;
  s += format("rate %u refused by the device, falling back to %u", asked, instead);
  event(s);
}

void LoadTrace::onSector(std::uint32_t address, bool blank) {
  std::string s;
  // Five hex digits, so that sector addresses past 0xFFFF still line up.
  s += format("sector at byte 0x%05X %s", address, blank ? "blank" : "written");
  event(s);
}

}  // namespace proshivon
