#pragma once
#include <string_view>

namespace proshivon {

// What a file that is not Intel HEX looks like, told from its first bytes, so
// that a refusal can say how to convert it.
enum class FileLook {
  IntelHex,  // starts as a HEX record would (or the look says nothing more)
  Empty,
  Elf,       // an executable or object file from the compiler
  SRecord,   // Motorola S-records
  Binary,    // a raw memory image
  Text,      // some other text
};

FileLook lookOfFile(std::string_view contents);

}  // namespace proshivon
