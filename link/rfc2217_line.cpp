#include "link/rfc2217_line.h"

#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs.h>
#include <gensio/gensio_unix.h>
#include <gensio/sergensio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "link/link_timeouts.h"

namespace proshivon {

namespace {

using Clock = std::chrono::steady_clock;

// The most the pair hands over in one go; a frame is far smaller.
constexpr std::size_t kChunk = 4096;

// Longest one turn of the service waits before it looks at its deadlines.
constexpr auto kServiceTurn = std::chrono::milliseconds(50);

OpenFailure failureOfGensio(int err) {
  switch (err) {
    case GE_NOTFOUND:
    case GE_UNKNOWN_NAME_ERROR:
    case GE_NAME_ERROR:
    case GE_NAME_SERVER_FAILURE:
    case GE_NAME_INVALID:
    case GE_NAME_NET_NOT_UP:
      return OpenFailure::HostNotFound;
    case GE_CONNREFUSE:
      return OpenFailure::ServerRefused;
    case GE_REMCLOSE:
      return OpenFailure::ServerClosed;
    case GE_TIMEDOUT:
    case GE_HOSTDOWN:
      return OpenFailure::ServerSilent;
    default:
      return OpenFailure::Other;
  }
}

int errnoOf(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::ServerRefused:
      return ECONNREFUSED;
    case OpenFailure::ServerSilent:
      return ETIMEDOUT;
    case OpenFailure::NotComPortServer:
      return EPROTONOSUPPORT;
    case OpenFailure::ServerClosed:
      return ECONNRESET;
    case OpenFailure::HostNotFound:
      return EHOSTUNREACH;
    case OpenFailure::Stopped:
      return 0;
    default:
      return EIO;
  }
}

}  // namespace

// Touched by one thread at a time: the caller of connect until the service
// thread starts, that thread until it ends, the destructor after the join.
struct Rfc2217Line::State {
  gensio_os_funcs* os = nullptr;
  gensio* io = nullptr;
  sergensio* serial = nullptr;
  int lineEnd = -1;  // the pair's end that the service moves bytes through
  gensio_iod* iod = nullptr;
  std::thread service;

  bool openDone = false;
  int openError = 0;
  bool rateDone = false;
  int rateError = 0;
  unsigned rateGot = 0;
  bool closeAsked = false;
  bool closeDone = false;
  bool handlersCleared = false;
  Clock::time_point closeDeadline{};
  // The caller's stop while connecting; cleared before any close is waited on.
  const std::atomic<bool>* stop = nullptr;

  bool portClosed = false;  // the port closed its end: the line is to close
  bool lost = false;        // the connection ended under the line
  std::vector<std::uint8_t> toServer;
  std::size_t toServerSent = 0;

  ~State() {
    if (service.joinable()) service.join();
    // A connection that did not close within its bound is left as it is, with
    // its loop: freeing it could reach into a close still under way.
    const bool stalled = io && closeAsked && !closeDone;
    if (!stalled && iod && (handlersCleared || !portClosed)) os->release_iod(iod);  // the fd is closed below
    if (lineEnd >= 0) ::close(lineEnd);
    if (stalled) return;
    if (io) {
      gensio_free(io);
      // A connection that ended by itself finishes freeing in the loop.
      for (int turn = 0; turn < 10; ++turn) serviceOnce(std::chrono::milliseconds(0));
    }
    if (os) gensio_os_funcs_free(os);
  }

  // One turn of gensio's own loop: callbacks run here, on this thread.
  void serviceOnce(std::chrono::milliseconds longest) {
    gensio_time timeout{0, static_cast<std::int32_t>(longest.count() * 1000000)};
    gensio_os_funcs_service(os, &timeout);
  }

  // Turns the loop until `done` or the deadline; true when done.
  template <class Done>
  bool serviceUntil(Clock::time_point deadline, Done done) {
    while (!done()) {
      if (stopped()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      serviceOnce(std::min(left, std::chrono::milliseconds(kServiceTurn)) + std::chrono::milliseconds(1));
    }
    return true;
  }

  bool stopped() const { return stop && stop->load(); }

  void askClose() {
    if (closeAsked) return;
    closeAsked = true;
    closeDeadline = Clock::now() + kNetCloseBound;
    const int err = gensio_close(io, [](gensio*, void* data) { static_cast<State*>(data)->closeDone = true; }, this);
    if (err) closeDone = true;  // nothing was open to close
  }

  // --- the service thread ----------------------------------------------------

  void run() {
    for (;;) {
      if (portClosed && closeDone && (handlersCleared || !iod)) return;
      if (portClosed && Clock::now() >= closeDeadline) return;
      serviceOnce(kServiceTurn);
    }
  }

  // The port's end has bytes for the server, or has closed.
  void lineReadable() {
    std::uint8_t buffer[kChunk];
    const ssize_t n = ::recv(lineEnd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      portClosed = true;
      os->clear_fd_handlers(iod);
      askClose();
      return;
    }
    if (lost) return;  // nowhere to go: the port learns of the loss from its reader
    toServer.assign(buffer, buffer + n);
    toServerSent = 0;
    pushToServer();
  }

  void pushToServer() {
    gensiods count = 0;
    const int err = gensio_write(io, &count, toServer.data() + toServerSent, toServer.size() - toServerSent, nullptr);
    if (err) {
      lose();
      return;
    }
    toServerSent += count;
    const bool whole = toServerSent == toServer.size();
    if (whole) toServer.clear();
    // Until the server takes the rest, nothing more is read from the port:
    // the port's own writer then waits for room, with its own time-out.
    os->set_read_handler(iod, whole);
    gensio_set_write_callback_enable(io, !whole);
  }

  // Bytes from the server, into the port's end; what does not fit waits in
  // gensio until the port has read.
  void fromServer(const unsigned char* data, gensiods* length) {
    if (lineEnd < 0) return;  // still connecting: dropped
    const ssize_t n = ::send(lineEnd, data, *length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // the port's end is gone: dropped
    const gensiods taken = n > 0 ? static_cast<gensiods>(n) : 0;
    if (taken < *length) {
      gensio_set_read_callback_enable(io, false);
      os->set_write_handler(iod, true);
    }
    *length = taken;
  }

  void lineWritable() {
    os->set_write_handler(iod, false);
    if (!lost) gensio_set_read_callback_enable(io, true);
  }

  // The connection ended: the port's reader sees its line end, and what the
  // port writes from now on is taken and dropped, so its writer never waits.
  // Before the pair exists (still connecting) the loss is only noted: the
  // connecting caller fails the open.
  void lose() {
    if (lost) return;
    lost = true;
    toServer.clear();
    gensio_set_read_callback_enable(io, false);
    gensio_set_write_callback_enable(io, false);
    if (!iod) return;
    ::shutdown(lineEnd, SHUT_WR);
    os->set_read_handler(iod, true);
  }

  static int onEvent(gensio*, void* data, int event, int err, unsigned char* buffer, gensiods* length,
                     const char* const*) {
    State& s = *static_cast<State*>(data);
    switch (event) {
      case GENSIO_EVENT_READ:
        if (err) {
          s.lose();
          return 0;
        }
        s.fromServer(buffer, length);
        return 0;
      case GENSIO_EVENT_WRITE_READY:
        if (!s.lost && !s.toServer.empty()) s.pushToServer();
        return 0;
      default:
        return GE_NOTSUP;
    }
  }
};

Rfc2217Line::Rfc2217Line() : state_(std::make_unique<State>()) {}

Rfc2217Line::~Rfc2217Line() = default;

OpenResult Rfc2217Line::connect(const NetAddress& address, std::uint32_t rate, std::chrono::milliseconds limit,
                                const std::atomic<bool>* stop, int& fd) {
  State& s = *state_;
  const auto deadline = Clock::now() + limit;
  s.stop = stop;
  // A wait cut short by the stop is the stop's, whatever was waited for.
  const auto failed = [&s](OpenFailure failure) {
    if (s.stopped()) failure = OpenFailure::Stopped;
    s.stop = nullptr;  // the close is waited for all the same, within its bound
    if (s.io && s.openDone && !s.openError) {
      s.askClose();
      s.serviceUntil(s.closeDeadline, [&s] { return s.closeDone; });
    }
    return OpenResult::failed(failure, errnoOf(failure));
  };

  const std::string spec = "telnet(rfc2217),tcp," + address.host + "," + address.port;
  int made = 0;
  {
    // gensio sets up its process-wide defaults on first use without a lock
    // of its own: two ports connecting at once take turns here.
    static std::mutex firstUse;
    std::lock_guard lock(firstUse);
    // No wake-up signal: only one thread ever runs this loop at a time.
    if (gensio_unix_funcs_alloc(nullptr, 0, &s.os) != 0) return OpenResult::failed(OpenFailure::Other, ENOMEM);
    // The core prints nothing; gensio's own log stays silent.
    gensio_os_funcs_set_vlog(s.os, [](gensio_os_funcs*, gensio_log_levels, const char*, va_list) {});
    made = str_to_gensio(spec.c_str(), s.os, &State::onEvent, &s, &s.io);
  }
  if (const int err = made; err) {
    s.io = nullptr;
    const OpenFailure failure = failureOfGensio(err);
    return failed(failure == OpenFailure::Other ? OpenFailure::HostNotFound : failure);
  }

  const int openErr = gensio_open(
      s.io,
      [](gensio*, int err, void* data) {
        auto& st = *static_cast<State*>(data);
        st.openDone = true;
        st.openError = err;
      },
      &s);
  if (openErr) return failed(failureOfGensio(openErr));
  if (!s.serviceUntil(deadline, [&s] { return s.openDone; })) {
    const OpenFailure failure = s.stopped() ? OpenFailure::Stopped : OpenFailure::ServerSilent;
    s.stop = nullptr;
    // The open's own report comes before the close's.
    s.askClose();
    s.serviceUntil(s.closeDeadline, [&s] { return s.closeDone; });
    return OpenResult::failed(failure, failure == OpenFailure::Stopped ? 0 : ETIMEDOUT);
  }
  if (s.openError) return failed(failureOfGensio(s.openError));

  // The rate is the one request that must be answered: without it the line
  // runs at whatever the server had, and the device is never reached.
  // The server's answers come in with the data: reading is on from here. What
  // the line carries before the pair exists is old and dropped, as the purge
  // below would drop it.
  gensio_set_read_callback_enable(s.io, true);
  s.serial = gensio_to_sergensio(s.io);
  if (!s.serial) return failed(OpenFailure::NotComPortServer);
  const auto rateSet = [](sergensio*, int err, unsigned value, void* data) {
    auto& st = *static_cast<State*>(data);
    st.rateDone = true;
    st.rateError = err;
    st.rateGot = value;
  };
  if (sergensio_baud(s.serial, rate, rateSet, &s) != 0) return failed(OpenFailure::NotComPortServer);
  if (!s.serviceUntil(deadline, [&s] { return s.rateDone || s.lost; }))
    return failed(OpenFailure::ServerSilent);
  if (s.lost) return failed(OpenFailure::ServerClosed);
  if (s.rateError || s.rateGot != rate) return failed(OpenFailure::NotComPortServer);
  // 8N1 without flow control, as on a local line; the server's answers are
  // not waited for (a refusal leaves the line as the server set it up).
  sergensio_datasize(s.serial, 8, nullptr, nullptr);
  sergensio_parity(s.serial, SERGENSIO_PARITY_NONE, nullptr, nullptr);
  sergensio_stopbits(s.serial, 1, nullptr, nullptr);
  sergensio_flowcontrol(s.serial, SERGENSIO_FLOWCONTROL_NONE, nullptr, nullptr);
  sergensio_flush(s.serial, SERGENSIO_FLUSH_RCV_XMIT_BUFFERS);
  sergensio_dtr(s.serial, SERGENSIO_DTR_ON, nullptr, nullptr);
  sergensio_rts(s.serial, SERGENSIO_RTS_ON, nullptr, nullptr);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    const int err = errno;
    failed(OpenFailure::Other);
    return OpenResult::failed(OpenFailure::Other, err);
  }
  s.lineEnd = pair[1];
  if (s.os->add_iod(s.os, GENSIO_IOD_SOCKET, s.lineEnd, &s.iod) != 0 ||
      s.os->set_fd_handlers(
          s.iod, &s, [](gensio_iod*, void* data) { static_cast<State*>(data)->lineReadable(); },
          [](gensio_iod*, void* data) { static_cast<State*>(data)->lineWritable(); }, nullptr,
          [](gensio_iod*, void* data) { static_cast<State*>(data)->handlersCleared = true; }) != 0) {
    ::close(pair[0]);
    if (s.iod) s.os->release_iod(s.iod);
    s.iod = nullptr;
    failed(OpenFailure::Other);
    return OpenResult::failed(OpenFailure::Other, ENOMEM);
  }
  s.os->set_read_handler(s.iod, true);
  s.stop = nullptr;  // the service thread outlives the caller's flag
  s.service = std::thread([&s] { s.run(); });
  fd = pair[0];
  return OpenResult::success();
}

}  // namespace proshivon
