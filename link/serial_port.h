#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "frame/frame_codec.h"
#include "frame/reply_decoder.h"
#include "link/event.h"
#include "link/port_listener.h"
#include "util/system_result.h"

// The link's system seam, chosen at build time: termios on POSIX systems, the
// Win32 serial interface on Windows. Both stand in for the system in tests.
#ifdef _WIN32
namespace proshivon {
class Win32LineSystem;
using LineSystem = Win32LineSystem;
LineSystem& platformLineSystem();
}  // namespace proshivon
#else
#include "link/line_system.h"
namespace proshivon {
inline LineSystem& platformLineSystem() {
  return posixLineSystem();
}
}  // namespace proshivon
#endif

namespace proshivon {

// Why an open failed.
enum class OpenFailure {
  None,
  CloseRefused,  // the previous handle could not be closed
  Busy,          // another program holds the line
  Missing,       // no such device
  NoPermission,
  NotSerial,  // it opened but is no serial line (its configuration failed)
  Other,      // any other error of the system
  // A line behind a port server on the network:
  HostNotFound,      // the server's name is not known
  ServerRefused,     // nothing listens at the address (the connection was refused)
  ServerSilent,      // no connection, or no answer to it, within the time limit
  NotComPortServer,  // it answers, but does not set the line (no RFC 2217, or the rate refused)
  ServerClosed,      // it took the connection and closed it before the line was set (the port is taken)
  NetUnavailable,    // this build has no network lines (Windows)
  Stopped,           // the caller's stop came while the line was being connected
};

struct OpenResult {
  static OpenResult success() { return {}; }
  static OpenResult failed(OpenFailure failure, int error) { return {failure, error}; }

  OpenFailure failure = OpenFailure::None;
  int error = 0;  // the system's code behind it: errno, or GetLastError on Windows
  bool ok() const { return failure == OpenFailure::None; }
};

// The open line as the system knows it: a file descriptor on POSIX systems,
// a HANDLE on Windows.
#ifdef _WIN32
using LineHandle = void*;  // HANDLE, without all of <windows.h> in every user of the port
inline const LineHandle kNoLine = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));  // INVALID_HANDLE_VALUE
#else
using LineHandle = int;
inline constexpr LineHandle kNoLine = -1;
#endif

// The one serial line to the device, with its reader and writer threads.
//
// Thread safety: open, close and the accessors may be called from the window's
// thread and the load worker; open and close exclude each other. One sender
// at a time exchanges a request for its reply; the reader copies each
// complete reply out under a lock before it wakes the sender, so a later read
// cannot overwrite it. A line that is lost wakes a waiting sender at once.
// The threads reach the outside only through the PortListener, which never
// waits.
class SerialPort {
 public:
  struct Reply {
    std::array<std::uint8_t, kFrameBufferSize> bytes{};
    std::uint32_t length = 0;  // unescaped, flags included
    FrameCheck check = FrameCheck::Good;
  };

  // How one request ended.
  struct Exchange {
    enum class End {
      Replied,   // `reply` holds a complete reply that echoes the request
      TimedOut,  // nothing that echoes it came by the deadline
      Stopped,   // the stop event was set first
      LineLost,  // the line went away, or the writer could not write
    };
    static Exchange replied(const Reply& reply) { return {End::Replied, reply}; }
    static Exchange ended(End end) { return {end, {}}; }

    End end = End::TimedOut;
    Reply reply;
  };

  explicit SerialPort(LineSystem& system = platformLineSystem());
  virtual ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The rate of the line as last opened.
  std::uint32_t rate() const { return rate_.load(); }
  LineHandle getHandle() const { return handle.load(); }
  bool isOpen() const { return handle.load() != kNoLine; }
  // Null to stop hearing; once it returns, no call to the old listener is
  // under way or will follow.
  void setListener(PortListener* listener);
  void enableActivityLamps(bool on) { activityLamps = on; }
  // Limit for one write to make progress; tests shrink it.
  void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeoutMs_ = timeout.count(); }
  // Limit for a line on the network to connect and be set up; tests shrink it.
  void setConnectTimeout(std::chrono::milliseconds timeout) { connectTimeoutMs_ = timeout.count(); }

  // Opens `device` (a path the system opens as it stands: the caller has
  // resolved COM numbers, see link/port_names.h; or rfc2217://HOST:PORT, a
  // line behind a port server) at `rate`, configured raw, and starts the
  // threads. A line open already is closed first. A line that
  // opens but cannot be configured is closed again (NotSerial). Shows
  // nothing: the caller reports. `stop`, when set while a line on the network
  // is still connecting, ends the open at once (Stopped): a server that
  // stalls never holds up a stop.
  OpenResult open(const std::string& device, std::uint32_t rate, const std::atomic<bool>* stop = nullptr);
  bool close();

  // Sends the stuffed request and waits until a reply that echoes its
  // command and address comes, `deadline` passes or `stop` is set. A reply
  // left over from an earlier request is dropped first; bytes of a reply
  // under way when the request goes out are dropped by the reader.
  Exchange exchange(std::span<const std::uint8_t> stuffed, std::chrono::steady_clock::time_point deadline,
                    Event& stop);
  // The line went away, or the writer could not write: nothing more can be
  // exchanged until the next open.
  bool linkLost() const { return linkLost_.load(); }

 private:
  // What a raised modem line came to.
  enum class ModemLine { Raised, NoModemControl, LineGone, Failed };

  void stopThreads();
  bool closeLocked();
  void startThreads();
  void stopReader();
  void stopWriter();
  void writerLoop();
  // Hands over the last complete reply, once; false when there is none.
  bool takeReply(Reply& out);
  // Bytes that the reader took off the line: lamps, trace, reply assembly.
  void received(const std::uint8_t* data, std::size_t length);
  void deliverReply();
  void loseLink(LinkFault fault, int error);
  void tell(LinkFault fault, int error);
  void activity(Direction direction);
  void traffic(Direction direction, const std::uint8_t* data, std::size_t length);

  // The platform's part: serial_port_posix.cpp or serial_port_win32.cpp.
  struct Platform;
  struct PlatformDeleter {
    void operator()(Platform* platform) const;
  };
  // The wake-up sources first, then up to kOpenTries opens of `name`, then
  // the line configured raw at `speed` and flushed; sets `handle`. A line that
  // cannot be configured is closed again.
  OpenResult openLine(const std::string& name, std::uint32_t speed, const std::atomic<bool>* stop);
  // Closes `handle`.
  SystemResult closeLine();
  // The destructor's part: the saved settings back (unreported), then close.
  void releaseLine();
  void readerLoop();
  void wakeReader();
  void wakeWriter();
  void settleWakes();  // after both joins: the wake-up sources back to quiet
  ModemLine raiseModemLine(bool dtr, int& error);
  enum class WriteEnd { Whole, Stopped, Failed };  // Failed: `fault` and `error` say why
  WriteEnd writeAll(const std::uint8_t* data, std::uint32_t length, LinkFault& fault, int& error);

  LineSystem& sys_;
  std::unique_ptr<Platform, PlatformDeleter> platform_;
  std::atomic<std::uint32_t> rate_{1200};
  std::atomic<LineHandle> handle{kNoLine};
  std::atomic<bool> activityLamps{false};
  std::atomic<bool> linkLost_{false};
  std::mutex lossMutex_;  // tells a loss once, before linkLost_ is set
  std::atomic<long long> writeTimeoutMs_;
  std::atomic<long long> connectTimeoutMs_;

  mutable std::mutex openMutex_;  // open and close from two threads

  std::mutex listenerMutex_;
  PortListener* listener_ = nullptr;  // guarded by listenerMutex_

  // Frame to send and the echo the reader looks for; guarded by txMutex_.
  std::mutex txMutex_;
  std::uint8_t txBuffer[kFrameBufferSize] = {};
  std::uint32_t txLength = 0;
  std::uint8_t echo_[3] = {};

  Event sendEvent_{Event::Reset::Manual};
  Event replyEvent_{Event::Reset::Manual};

  // Reader thread only.
  ReplyDecoder decoder_;
  // Counted up by the writer before each write; a partly received reply from
  // before the latest write is dropped.
  std::atomic<std::uint32_t> sendGeneration_{0};
  std::uint32_t pendingGeneration_ = 0;

  std::mutex replyMutex_;
  Reply reply_;  // guarded by replyMutex_
  bool replyReady_ = false;

  bool readerRunning = false;  // open/close (under openMutex_) and the destructor only
  bool writerRunning = false;
  std::thread readerThread;
  std::thread writerThread;
  Event writerStop_{Event::Reset::Manual};
  std::atomic<bool> readerStop_{false};
};

}  // namespace proshivon
