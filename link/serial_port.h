#pragma once
#include <termios.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "frame/frame_codec.h"
#include "link/event.h"

namespace proshivon {

class Display;
class SettingsStore;

// The one serial line to the device, with its reader and writer threads.
//
// Thread safety: open, close and the accessors may be called from the window's
// thread and the load worker; open and close exclude each other. A sender
// (one at a time) hands a stuffed frame over with setRequest, clears
// replyEvent, sets sendEvent and waits for replyEvent; the reader copies each
// complete reply out under a lock before it sets replyEvent, so a later read
// cannot overwrite it. The threads reach the operator only through Display.
class SerialPort {
 public:
  struct Reply {
    std::array<std::uint8_t, kFrameBufferSize> bytes{};
    std::uint32_t length = 0;         // unescaped, flags included
    std::uint32_t lastReadCount = 0;  // byte count of the read that completed it
    bool damagedFrame = false;        // its FCS did not match, or it was too short
  };

  SerialPort(SettingsStore& settings, Display& display);
  virtual ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  void setPortNumber(int n);
  int getPortNumber() const { return portNumber.load(); }
  // A device path used as it stands instead of the port map; empty to go back
  // to port numbers. Opens by path do not touch CommNum.
  void setDevicePath(const std::string& path);
  std::string devicePath() const;
  void setBaudRate(std::uint32_t baud) { baudRate = baud; }
  std::uint32_t getBaudRate() const { return baudRate.load(); }
  int getHandle() const { return handle.load(); }
  void enableActivityLamps(bool on) { activityLamps = on; }

  // Returns the handle, or -1. A line that cannot be opened at all gives -1
  // without a message (lastOpenError tells why); a line that opened but could
  // not be configured shows the system's text and stays open without threads.
  int open();
  bool close();
  int lastOpenError() const { return lastOpenError_.load(); }
  // The device path that the next open uses.
  std::string deviceName() const;
  // Read interval of the line: 20 character times, in milliseconds.
  std::uint32_t readIntervalMs() const;

  void startThreads();
  void stopThreads();
  void stopReader();
  void stopWriter();

  // The sender's side of the exchange.
  void setRequest(const std::uint8_t* stuffed, std::uint32_t length);
  Event& sendEvent() { return sendEvent_; }
  Event& replyEvent() { return replyEvent_; }
  // Hands over the last complete reply, once; false when there is none.
  bool takeReply(Reply& out);

 private:
  void readerLoop();
  void writerLoop();
  bool writeAll(int fd, const std::uint8_t* data, std::uint32_t length);
  void reportSystemError(int err);
  void deliverReply(std::uint32_t frameLength, std::uint32_t readCount);

  SettingsStore& settings_;
  Display& display_;

  std::atomic<std::uint32_t> baudRate{1200};
  std::atomic<int> portNumber{1};
  std::atomic<int> handle{-1};
  std::atomic<bool> activityLamps{false};
  std::atomic<int> lastOpenError_{0};

  mutable std::mutex openMutex_;  // open and close from two threads
  std::string devicePath_;        // guarded by openMutex_

  // Frame to send and the echo the reader looks for; guarded by txMutex_.
  std::mutex txMutex_;
  std::uint8_t txBuffer[kFrameBufferSize] = {};
  std::uint32_t txLength = 0;
  std::uint8_t echo_[3] = {};

  Event sendEvent_{Event::Reset::Manual};
  Event replyEvent_{Event::Reset::Manual};

  // Reader thread only.
  std::uint8_t rxBuffer[kFrameBufferSize] = {};
  std::uint32_t pendingLength = 0;
  // Counted up by the writer before each write; a partly received reply from
  // before the latest write is dropped.
  std::atomic<std::uint32_t> sendGeneration_{0};
  std::uint32_t pendingGeneration_ = 0;  // reader thread only

  std::mutex replyMutex_;
  Reply reply_;  // guarded by replyMutex_
  bool replyReady_ = false;

  termios savedLineState{};
  bool haveSavedLineState_ = false;

  std::atomic<bool> readerRunning{false};
  std::atomic<bool> writerRunning{false};
  std::thread readerThread;
  std::thread writerThread;
  int readerWakeFd_ = -1;  // eventfd that ends the reader's poll
  int writerWakeFd_ = -1;  // eventfd that ends a write in progress
  Event writerStop_{Event::Reset::Manual};
};

}  // namespace proshivon
