#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "link/port_names.h"
#include "link/serial_port.h"

namespace proshivon {

// A serial line behind a port server on the network (RFC 2217, the Telnet
// COM-PORT option), carried by the gensio library.
//
// The port sees one end of a socket pair as its line and polls, reads and
// writes it as it does a tty; a service thread of the line's own moves the
// bytes between the other end and the connection. A connection that ends
// shuts the pair's other end, so the port's reader sees the line go as it
// sees a pulled adapter. Everything of gensio runs on one thread at a time
// (the connecting caller, then the service thread), so no wake-up signal is
// needed.
class Rfc2217Line {
 public:
  Rfc2217Line();
  // Waits for the service thread: the port has closed its end by then, and
  // the thread ends within its close bound even on a server that stalls.
  ~Rfc2217Line();
  Rfc2217Line(const Rfc2217Line&) = delete;
  Rfc2217Line& operator=(const Rfc2217Line&) = delete;

  // Connects to `address` within `limit`, sets the line to `rate` 8N1 and has
  // the server purge both its buffers and raise DTR and RTS. On success `fd`
  // is the port's end of the pair, which the port closes.
  //
  // DTR and RTS are asked for and not waited on: a server in front of a line
  // without modem control (a pseudo-terminal) never answers them, and a local
  // line without modem control is no failure either.
  // `stop`, when set, ends the connecting at once (Stopped).
  OpenResult connect(const NetAddress& address, std::uint32_t rate, std::chrono::milliseconds limit,
                     const std::atomic<bool>* stop, int& fd);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace proshivon
