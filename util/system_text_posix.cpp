#include <libintl.h>

#include <clocale>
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

void followLocaleForSystemTexts() {
  // Only the messages: LC_NUMERIC would put commas into the figures. The C
  // library's catalogue is asked for UTF-8 rather than for LC_CTYPE's
  // character set, which is ASCII in the "C" locale (the texts would come
  // transliterated) and may be another in the user's.
  std::setlocale(LC_MESSAGES, "");
  ::bind_textdomain_codeset("libc", "UTF-8");
}

}  // namespace proshivon
