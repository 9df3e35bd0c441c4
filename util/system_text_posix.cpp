#include <cstring>

#include "util/system_text.h"

namespace proshivon {

std::string systemErrorText(int code) {
  if (code == 0) return "Unknown error";
  char buffer[256];
  // The GNU strerror_r returns its text; no shared static buffer, no errno.
  return ::strerror_r(code, buffer, sizeof buffer);
}

std::string libraryErrorText(int errnoValue) {
  return systemErrorText(errnoValue);
}

}  // namespace proshivon
