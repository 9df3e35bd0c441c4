#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/memory_map.h"

namespace proshivon {

class Display;

// Reads an Intel-HEX file into a MemoryMap. Strict about the layout: every
// record is one line ended by CR LF (the last end record may lack it).
// Types 00, 01, 02, 03, 04 and 05 are understood; extended addresses are
// applied, never folded into low memory.
class HexReader {
 public:
  HexReader(std::string path, std::uint32_t sectorSize, Display& display);

  // Polled once per record; a set flag ends readFile with failure, silently.
  void setStopFlag(const std::atomic<bool>& stopRequested) { stopRequested_ = &stopRequested; }

  // On failure a message has been shown (none after a stop).
  bool readFile();

  const MemoryMap& map() const { return map_; }

 private:
  enum class Record { Failed, Ignored, Stored };

  bool openFile();
  void closeFile();
  Record readRecord();
  bool findUsedRange();
  void fail(const std::string& text);

  std::string path_;
  MemoryMap map_;
  Display& display_;
  const std::atomic<bool>* stopRequested_ = nullptr;

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::uint32_t fileSize_ = 0;
  std::uint32_t consumed_ = 0;
  std::uint32_t lineNumber_ = 0;
  bool endSeen_ = false;
  std::uint32_t baseAddress_ = 0;  // from type 02 or 04

  // Decoded fields of the record just read.
  std::uint8_t count_ = 0;
  std::uint16_t address_ = 0;
  std::uint8_t type_ = 0;
  std::uint8_t data_[255] = {};
};

}  // namespace proshivon
