/*
 * Simulates the device's bootloader on a pseudo-terminal. start() opens the master side, keeps one
 * slave descriptor open and set to raw 1200 baud, creates an eventfd and runs serve() on its own
 * thread. stop() signals the eventfd, joins the thread and closes all three descriptors. serve()
 * reads the master and feeds the frame reader, which hands each whole frame to onFrame. onFrame
 * decodes the request, applies the configured faults, updates memory and session state, builds and
 * paces the reply and records the request. memory(), requests() and stats() copy state under
 * mutex_ for other threads.
 */
#include "sim/sim_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "frame/crc16.h"
#include "frame/frame_codec.h"
#include "frame/reply_decoder.h"
#include "frame/protocol_codes.h"
#include "link/posix_line.h"
#include "util/system_text.h"

namespace proshivon::sim {

namespace {

// The simulated memory, 0x40000 bytes, starts and is re-erased as all 0xFF.
constexpr std::uint32_t kMemorySize = 0x40000;

// Flags around the body, escaped as every frame is.
std::vector<std::uint8_t> stuffBody(const std::vector<std::uint8_t>& body) {
  // stuffFrame escapes within the buffer and returns the new length, so the full-size buffer gives
  // the frame room to grow before the resize trims it.
  std::vector<std::uint8_t> frame(kFrameBufferSize);
  frame[0] = kFlag;
  std::copy(body.begin(), body.end(), frame.begin() + 1);
  frame[body.size() + 1] = kFlag;
  frame.resize(stuffFrame(frame.data(), static_cast<std::uint32_t>(body.size() + 2)));
  return frame;
}

}  // namespace

bool parseVersion(const std::string& text, std::array<std::uint8_t, 4>& out) {
  std::stringstream in(text);
  std::string part;
  std::array<std::uint8_t, 4> v{};
  int i = 0;
  while (std::getline(in, part, '.')) {
    if (i >= 4 || part.empty()) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(part.c_str(), &end, 0);
    if (*end || n > 0xFF) return false;
    v[3 - i] = static_cast<std::uint8_t>(n);
    ++i;
  }
  if (i != 4) return false;
  out = v;
  return true;
}

SimDevice::SimDevice(SimOptions options) : options_(std::move(options)), memory_(kMemorySize, 0xFF) {}

SimDevice::~SimDevice() {
  stop();
}

bool SimDevice::start(std::string& error) {
  // A nonblocking master keeps serve's reads and the reply writes from stalling the thread.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    error = "pseudo-terminal: " + systemErrorText(errno);
    return false;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    error = "ptsname: " + systemErrorText(errno);
    return false;
  }
  slavePath_ = name;
  // Holding a slave descriptor open means the loader closing its end does not hang up the master.
  // It also gives lineBaud a descriptor from which to read the speed the loader set.
  slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  const SystemResult configured = slaveKeeper_ < 0 ? SystemResult::failed(errno)
                                                  : posix::configureRawLine(posixLineSystem(), slaveKeeper_, 1200);
  // Descriptors opened before a failure stay set and are closed by stop(), which the destructor
  // calls.
  if (!configured.ok()) {
    error = "slave: " + systemErrorText(configured.error);
    return false;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    error = "eventfd: " + systemErrorText(errno);
    return false;
  }
  // The thread starts last, once all three descriptors exist.
  thread_ = std::thread(&SimDevice::serve, this);
  return true;
}

void SimDevice::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Making the eventfd readable wakes serve's poll, a pause in pauseUntil or a wait in the reply
    // write loop.
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  // Each descriptor is marked -1 after closing, so a second stop(), such as the destructor's,
  // closes nothing twice.
  for (int* fd : {&master_, &slaveKeeper_, &wakeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::vector<std::uint8_t> SimDevice::memory() const {
  std::lock_guard lock(mutex_);
  return memory_;
}

std::vector<SimDevice::Request> SimDevice::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

SimDevice::Stats SimDevice::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::uint32_t SimDevice::lineBaud() const {
  termios t{};
  // Gives 0 when the speed cannot be read, for instance once vanish() has closed slaveKeeper_.
  if (::tcgetattr(slaveKeeper_, &t) != 0) return 0;
  return posix::baudOfSpeed(::cfgetospeed(&t));
}

void SimDevice::countWire(std::size_t bytes, std::uint32_t baud) {
  std::lock_guard lock(mutex_);
  (baud == 1200 ? stats_.wireBytes1200 : stats_.wireBytesOther) += bytes;
  // Assumes 10 bits per byte on the line: 100 bytes at 9600 baud count 0.104 s. A zero baud adds
  // bytes but no time.
  if (baud) stats_.lineSeconds += static_cast<double>(bytes) * 10.0 / baud;
}

void SimDevice::serve() {
  std::uint8_t buf[4096];
  for (;;) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {master_, POLLIN, 0}};
    // After vanish() the master is closed, so only the wake source is watched.
    const int n = ::poll(fds, vanished_ ? 1 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (vanished_ || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Every slave descriptor closed at once; ours should prevent it.
      ::usleep(10000);
      continue;
    }
    // The arrival of the latest bytes; replies are paced and delayed from this moment.
    lastByte_ = std::chrono::steady_clock::now();
    // A vanished device hears nothing more, not even the rest of the read.
    reader_.feed({buf, static_cast<std::size_t>(got)}, [this](const FramePiece& piece) {
      if (piece.kind == FramePiece::Kind::Frame) onFrame(piece.frame);
      // Returning false makes the reader drop the rest of the bytes once vanish() has run.
      return !vanished_;
    });
  }
}

const Fault* SimDevice::faultFor(std::uint8_t command, std::uint32_t occurrence, std::uint32_t anyOccurrence,
                                 Fault::Kind kind) const {
  // Faults are checked in the order given; the first of the kind whose range holds the count wins.
  for (const auto& f : options_.faults) {
    if (f.kind != kind) continue;
    // A fault for any command counts every request; others count their own.
    const std::uint32_t n = f.command == 0 ? anyOccurrence : f.command == command ? occurrence : 0;
    if (n >= f.first && n <= f.last) return &f;
  }
  return nullptr;
}

void SimDevice::onFrame(std::span<const std::uint8_t> raw) {
  const auto started = std::chrono::steady_clock::now();
  const std::size_t wire = raw.size();
  std::vector<std::uint8_t> frame(raw.begin(), raw.end());
  // The check runs on the unescaped frame, flags included.
  frame.resize(unstuffFrame(frame.data(), static_cast<std::uint32_t>(frame.size())));
  const FrameCheck check = checkRequest(frame.data(), static_cast<std::uint32_t>(frame.size()));
  // Between the flags.
  const std::vector<std::uint8_t> body(frame.begin() + 1, frame.end() - 1);
  // Needs a command and two address bytes; a shorter frame gets no reply and is neither counted
  // nor recorded.
  if (body.size() < 3) return;
  const std::uint8_t cmd = body[0];
  // The address is little-endian: bytes 0x05 then 0x01 give 0x0105.
  const std::uint16_t address = static_cast<std::uint16_t>(body[1] | body[2] << 8);
  const std::uint32_t baud = lineBaud();
  countWire(wire, baud);

  // The recorded length leaves out the command, the address and the two FCS bytes, which makes
  // five bytes of overhead.
  Request record{cmd,  address, body.size() >= 5 ? static_cast<std::uint32_t>(body.size() - 5) : 0,
                 baud, false,   0};
  auto finish = [&](bool answered, std::uint8_t status) {
    record.answered = answered;
    record.status = status;
    std::lock_guard lock(mutex_);
    requests_.push_back(record);
  };

  // Bytes sent at another rate than the one the device listens at arrive as
  // noise: no answer.
  const bool lowRateStep = cmd == CmdIdentify || cmd == CmdSetParameters || !parametersSet_;
  if (baud != (lowRateStep ? 1200u : agreedBaud_)) return finish(false, 0);

  // Slot 0 counts every request, for faults that apply to any command. Dropped requests still
  // count.
  const std::uint32_t n = ++occurrences_[cmd];
  const std::uint32_t anyN = ++occurrences_[0];
  auto fault = [&](Fault::Kind kind) { return faultFor(cmd, n, anyN, kind); };
  if (fault(Fault::Kind::Drop)) return finish(false, 0);

  std::uint8_t status = StatusOk;
  std::vector<std::uint8_t> payload;
  // A card may claim any exponent; past 2^32 no sector fits the memory anyway.
  const std::uint64_t sectorSize = std::uint64_t{1} << std::min<unsigned>(options_.sectorSizeLog2, 32);
  // The data lies between the address and the FCS; a 3- or 4-byte body has no FCS taken off.
  const std::vector<std::uint8_t> data(body.begin() + std::min<std::size_t>(3, body.size()),
                                       body.size() >= 5 ? body.end() - 2 : body.end());
  const bool fcsOk = check == FrameCheck::Good;
  bool isSector = false;

  // A status fault replaces the whole handling, so memory and session state stay as they were.
  if (const Fault* f = fault(Fault::Kind::Status)) {
    status = f->status;
  } else if (!fcsOk) {
    status = StatusBadPacket;
  } else {
    switch (cmd) {
      case CmdIdentify:
        if (!data.empty()) {
          status = StatusBadPacket;
          break;
        }
        // Identify restarts the session: parameters are cleared and the rate goes back to 1200.
        identified_ = true;
        parametersSet_ = false;
        agreedBaud_ = 1200;
        // The 33-byte payload holds the four version bytes at offsets 0 to 3, the sector size log2
        // at 5 and the features at 7, with zeros elsewhere.
        payload.assign(33, 0);
        std::copy(options_.version.begin(), options_.version.end(), payload.begin());
        payload[5] = options_.sectorSizeLog2;
        payload[7] = options_.features;
        break;
      case CmdSetParameters:
        if (data.size() != 7) {
          status = StatusBadPacket;
        } else if (!identified_ || data[1] != options_.sectorSizeLog2 || data[0] < 1 || data[0] > 8 ||
                   kRateOfCode[data[0]] > options_.maxRate) {
          status = StatusRefused;
        } else {
          agreedBaud_ = kRateOfCode[data[0]];
          parametersSet_ = true;
          std::lock_guard lock(mutex_);
          // Accepted parameters erase the whole memory.
          std::fill(memory_.begin(), memory_.end(), 0xFF);
        }
        break;
      case CmdWriteSector:
      case CmdBlankSector:
        isSector = true;
        if (!parametersSet_) {
          status = StatusRefused;
        } else if (data.size() != (cmd == CmdWriteSector ? sectorSize : 4u)) {
          status = StatusBadPacket;
        } else if ((static_cast<std::uint64_t>(address) + 1) * sectorSize > kMemorySize) {
          status = StatusBadAddress;
        } else {
          std::lock_guard lock(mutex_);
          auto at = memory_.begin() + static_cast<std::ptrdiff_t>(address * sectorSize);
          if (cmd == CmdWriteSector)
            std::copy(data.begin(), data.end(), at);
          else
            std::fill(at, at + static_cast<std::ptrdiff_t>(sectorSize), 0xFF);
        }
        break;
      case CmdEndLoad:
        if (!parametersSet_) {
          status = StatusRefused;
        } else {
          // parametersSet_ stays on, so more sectors and further ends are accepted without a new
          // params.
          writeDump();
          ++endLoads_;
        }
        break;
      default:
        status = StatusBadPacket;
    }
  }

  // The reply echoes the command and both address bytes after the status.
  std::vector<std::uint8_t> replyBody = {status, cmd, body[1], body[2]};
  // A wrong echo raises the high address byte by one.
  if (fault(Fault::Kind::WrongEcho)) replyBody[2] = static_cast<std::uint8_t>(replyBody[2] + 1);
  replyBody.insert(replyBody.end(), payload.begin(), payload.end());
  // The FCS covers the header and payload before stuffing.
  const std::uint16_t fcs = crc16(replyBody.data(), static_cast<std::uint32_t>(replyBody.size()));
  const auto lo = static_cast<std::uint8_t>(fcs & 0xFF), hi = static_cast<std::uint8_t>(fcs >> 8);
  if (fault(Fault::Kind::Short)) {
    // The header alone: a reply cut off before its FCS.
  } else {
    replyBody.push_back(options_.fcsHighFirst ? hi : lo);
    replyBody.push_back(options_.fcsHighFirst ? lo : hi);
    // Flips the lowest bit of whichever FCS byte goes first.
    if (fault(Fault::Kind::BadFcs)) replyBody[replyBody.size() - 2] ^= 0x01;
  }
  std::vector<std::uint8_t> out = stuffBody(replyBody);
  // Measured before any noise, so the wire counts and the pacing leave the garbage out.
  const std::size_t replyWire = out.size();
  if (fault(Fault::Kind::Garbage)) {
    const std::uint8_t noise[] = {0x00, 0x7E, 0x55, 0x13, 0x7E, 0xF0, 0x7D, 0x11, 0xFF, 0x7E};
    out.insert(out.begin(), std::begin(noise), std::end(noise));
  }
  {
    std::lock_guard lock(mutex_);
    stats_.processingSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  auto replyAt = lastByte_;
  if (options_.pace && baud) {
    // The request and the reply each take their time on a real line.
    const auto lineTime = std::chrono::duration<double>(static_cast<double>(wire + replyWire) * 10.0 / baud);
    replyAt += std::chrono::duration_cast<std::chrono::nanoseconds>(lineTime);
  }
  // Requests that come meanwhile wait on the line, as for a device at work.
  if (const Fault* f = fault(Fault::Kind::Late))
    replyAt = std::max(replyAt, lastByte_ + std::chrono::milliseconds(f->delayMs));
  // A stop during the wait sends nothing and records nothing.
  if (!pauseUntil(replyAt)) return;
  // Recorded before the reply goes out: whoever has the reply can rely on
  // finding its request in the record.
  finish(true, status);
  const bool trickle = fault(Fault::Kind::Trickle) != nullptr;
  // Trickle writes one byte at a time with 0.5 ms gaps. On EAGAIN the loop waits up to a second
  // for room and quits early on stop; any other error abandons the rest.
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t chunk = trickle ? 1 : out.size() - i;
    const ssize_t w = ::write(master_, out.data() + i, chunk);
    if (w > 0) {
      i += static_cast<std::size_t>(w);
      if (trickle) ::usleep(500);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {master_, POLLOUT, 0}};
    if (::poll(fds, 2, 1000) > 0 && fds[0].revents) break;
  }
  countWire(replyWire, baud);

  // Counts only sector requests that got a reply, whatever their status. vanish:3 closes the line
  // right after the third such reply.
  if (isSector) {
    ++sectorRequests_;
    for (const auto& f : options_.faults)
      if (f.kind == Fault::Kind::Vanish && sectorRequests_ == f.first) vanish();
  }
}

bool SimDevice::pauseUntil(std::chrono::steady_clock::time_point until) {
  // Waits on the wake-up source, so that stop() does not sit out the pause.
  for (;;) {
    // Rounding up keeps the wait from ending early: 0.2 ms left becomes a 1 ms poll.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fds[1] = {{wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, 1, static_cast<int>(left.count()));
    // false only when the wake source fires; a poll error other than EINTR ends the wait with
    // true.
    if (n > 0) return false;
    if (n < 0 && errno != EINTR) return true;
  }
}

void SimDevice::vanish() {
  // As if the cable were pulled: the loader's side of the line hangs up.
  vanished_ = true;
  ::close(master_);
  ::close(slaveKeeper_);
  // Marked closed so stop() does not close them again.
  master_ = slaveKeeper_ = -1;
}

void SimDevice::writeDump() {
  // Without a dump path the memory is kept only in the process.
  if (options_.dumpPath.empty()) return;
  std::lock_guard lock(mutex_);
  // Opened without waiting: a FIFO without a reader would hold the device,
  // and whoever stops it, for good.
  const int fd = ::open(options_.dumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared after opening so that the writes below wait for room instead of stopping
  // short.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int err = errno;
    // ENXIO is what a nonblocking open gives for a FIFO with no reader.
    std::fprintf(stderr, "%s: %s%s\n", options_.dumpPath.c_str(), systemErrorText(err).c_str(),
                 err == ENXIO ? " (a FIFO without a reader: the memory was not written)" : "");
    if (fd >= 0) ::close(fd);
    return;
  }
  const auto* at = reinterpret_cast<const char*>(memory_.data());
  std::size_t left = memory_.size();
  // Partial writes continue from where they stopped, and EINTR is retried. The mutex is held
  // throughout, so memory() waits for the dump.
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "%s: %s\n", options_.dumpPath.c_str(), systemErrorText(errno).c_str());
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace proshivon::sim
