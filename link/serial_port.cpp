// The platform-free part of the port: open and close under one lock, the
// listener, the exchange of a request for its reply, reply assembly, loss of the line
// and the writer's loop. The system's part lives in serial_port_posix.cpp and
// serial_port_win32.cpp.
#include "link/serial_port.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "link/link_timeouts.h"

namespace proshivon {

SerialPort::~SerialPort() {
  std::lock_guard lock(openMutex_);
  setListener(nullptr);  // whoever listened may already be gone
  stopThreads();
  if (handle.load() != kNoLine) releaseLine();
}

void SerialPort::setListener(PortListener* listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = listener;
}

void SerialPort::tell(LinkFault fault, int error) {
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_->onLinkFault(fault, error);
}

void SerialPort::activity(Direction direction) {
  if (!activityLamps) return;
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_->onActivity(direction);
}

void SerialPort::traffic(Direction direction, const std::uint8_t* data, std::size_t length) {
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_->onTraffic(direction, data, length, rate_.load());
}

OpenResult SerialPort::open(const std::string& device, std::uint32_t rate, const std::atomic<bool>* stop) {
  std::lock_guard lock(openMutex_);
  stopThreads();
  if (handle != kNoLine) {
    if (const SystemResult closed = closeLine(); !closed.ok())
      return OpenResult::failed(OpenFailure::CloseRefused, closed.error);
  }
  handle = kNoLine;

  rate_ = rate;
  const OpenResult r = openLine(device, rate, stop);
  if (!r.ok()) return r;
  linkLost_ = false;
  startThreads();
  return OpenResult::success();
}

bool SerialPort::close() {
  std::lock_guard lock(openMutex_);
  return closeLocked();
}

bool SerialPort::closeLocked() {
  stopThreads();
  if (handle != kNoLine && !closeLine().ok()) return false;
  handle = kNoLine;
  return true;
}

void SerialPort::startThreads() {
  // Nothing left over from the previous pair of threads asks for a write.
  sendEvent_.reset();
  writerStop_.reset();
  decoder_.reset();
  readerRunning = true;
  readerThread = std::thread(&SerialPort::readerLoop, this);
  writerRunning = true;
  writerThread = std::thread(&SerialPort::writerLoop, this);
}

void SerialPort::stopWriter() {
  if (!writerRunning) return;
  // The event alone ends the wait for a request; the wake-up source ends a
  // write that waits for room. A failed wake cannot leave the join waiting:
  // the write gives up at its own time-out.
  writerStop_.set();
  wakeWriter();
  if (writerThread.joinable()) writerThread.join();
  writerStop_.reset();
  writerRunning = false;
}

void SerialPort::stopReader() {
  if (!readerRunning) return;
  readerStop_ = true;
  wakeReader();
  if (readerThread.joinable()) readerThread.join();
  readerStop_ = false;
  readerRunning = false;
}

void SerialPort::stopThreads() {
  const bool wereRunning = readerRunning || writerRunning;
  stopWriter();
  stopReader();
  if (wereRunning) settleWakes();
}

SerialPort::Exchange SerialPort::exchange(std::span<const std::uint8_t> stuffed,
                                          std::chrono::steady_clock::time_point deadline, Event& stop) {
  {
    std::lock_guard lock(txMutex_);
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(stuffed.size(), kFrameBufferSize));
    std::memcpy(txBuffer, stuffed.data(), length);
    txLength = length;
    std::memcpy(echo_, txBuffer + 1, 3);
  }
  {
    std::lock_guard lock(replyMutex_);
    replyReady_ = false;  // a late reply to an earlier request
  }
  // Cleared before the request goes out and set only by the reader, so a
  // reply that comes back before the wait begins is still seen.
  replyEvent_.reset();
  sendEvent_.set();
  // A line lost before the reset above left no event behind.
  if (linkLost_) return Exchange::ended(Exchange::End::LineLost);
  Reply reply;
  for (;;) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(0));
    const auto woken = Event::waitAny(stop, replyEvent_, left);
    if (woken == Event::Woken::First) return Exchange::ended(Exchange::End::Stopped);
    if (woken == Event::Woken::TimedOut) return Exchange::ended(Exchange::End::TimedOut);
    replyEvent_.reset();
    if (takeReply(reply)) return Exchange::replied(reply);
    if (linkLost_) return Exchange::ended(Exchange::End::LineLost);
  }
}

bool SerialPort::takeReply(Reply& out) {
  std::lock_guard lock(replyMutex_);
  if (!replyReady_) return false;
  out.length = reply_.length;
  out.check = reply_.check;
  std::memcpy(out.bytes.data(), reply_.bytes.data(), reply_.length);
  replyReady_ = false;  // each reply is handed over once
  return true;
}

void SerialPort::deliverReply() {
  {
    std::lock_guard lock(replyMutex_);
    std::memcpy(reply_.bytes.data(), decoder_.frame(), decoder_.length());
    reply_.length = decoder_.length();
    reply_.check = checkReply(decoder_.frame(), decoder_.length());
    replyReady_ = true;
  }
  replyEvent_.set();
}

void SerialPort::loseLink(LinkFault fault, int error) {
  {
    // Told once, and told before the flag is seen: the sender's own words on
    // the loss come after the port's. The listener never waits, so holding
    // the lock across it is short.
    std::lock_guard lock(lossMutex_);
    if (!linkLost_) {
      tell(fault, error);
      linkLost_ = true;
    }
  }
  // Wakes a sender that waits for a reply which can no longer come.
  replyEvent_.set();
}

void SerialPort::received(const std::uint8_t* data, std::size_t length) {
  activity(Direction::In);
  traffic(Direction::In, data, length);

  // A new request went out since the held bytes came in: they belong to an
  // older reply and are dropped. Bytes are tagged after their read returns,
  // so a reply's own bytes always carry its request's number.
  const std::uint32_t generation = sendGeneration_.load();
  if (decoder_.pending() > 0 && pendingGeneration_ != generation) decoder_.reset();
  {
    std::lock_guard lock(txMutex_);
    decoder_.expect(echo_);
  }
  pendingGeneration_ = generation;
  // The frame is looked at as soon as a read returns: a reply is handed on
  // the moment the read that holds its closing flag is in.
  if (decoder_.feed({data, length})) deliverReply();
}

void SerialPort::writerLoop() {
  // A line without modem control (a pseudo-terminal) is normal; only a real
  // failure is told, and once, so that a bad line cannot flood the operator.
  bool modemControl = true;
  bool dtrReported = false, rtsReported = false;
  std::vector<std::uint8_t> frame(kFrameBufferSize);
  for (;;) {
    if (Event::waitAny(writerStop_, sendEvent_, std::chrono::milliseconds(-1)) == Event::Woken::First) return;
    // Cleared on waking, before the frame is read: a resend asked for while
    // this one is written is not lost.
    sendEvent_.reset();
    std::uint32_t length;
    {
      std::lock_guard lock(txMutex_);
      length = txLength;
      std::memcpy(frame.data(), txBuffer, length);
    }
    ++sendGeneration_;
    if (modemControl) {
      for (auto [dtr, reported, fault] : {std::tuple{true, &dtrReported, LinkFault::SetDtrFailed},
                                          std::tuple{false, &rtsReported, LinkFault::SetRtsFailed}}) {
        int err = 0;
        const ModemLine raised = raiseModemLine(dtr, err);
        if (raised == ModemLine::NoModemControl) {
          modemControl = false;
          break;
        }
        // A line that has gone: the write below tells it once.
        if (raised == ModemLine::Failed && !*reported) {
          *reported = true;
          tell(fault, err);
        }
      }
    }
    LinkFault fault = LinkFault::WriteFailed;
    int error = 0;
    const WriteEnd end = writeAll(frame.data(), length, fault, error);
    // A frame that went out whole is told even when a stop came meanwhile:
    // its reply may already be in, and the trace shows every frame the line
    // carried.
    if (end == WriteEnd::Whole) {
      activity(Direction::Out);
      traffic(Direction::Out, frame.data(), length);
    }
    if (writerStop_.isSet()) return;
    if (end == WriteEnd::Failed) {
      // The port stays without a writer until the next open.
      loseLink(fault, error);
      return;
    }
  }
}

}  // namespace proshivon
