#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace proshivon {

// What the file properties box shows of a file: its size and its creation
// and modification times as local time. error is the system's code when the
// file cannot be opened for reading (a directory counts as such), else 0.
struct FileFacts {
  int error = 0;
  std::uint64_t size = 0;
  std::tm created{};
  std::tm modified{};
};

FileFacts fileFacts(const std::string& path);

}  // namespace proshivon
