#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

namespace proshivon {

// Checks printf-style arguments. mingw's "printf" is the Microsoft one, which
// lacks %zu; the build there uses mingw's own C99 printf (gnu_printf).
#if defined(__MINGW32__)
#define PROSHIVON_PRINTF_FORMAT(f, a) __attribute__((__format__(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define PROSHIVON_PRINTF_FORMAT(f, a) __attribute__((__format__(printf, f, a)))
#else
#define PROSHIVON_PRINTF_FORMAT(f, a)
#endif

// printf-style formatting into a std::string; the operator texts are printf
// formats, kept exactly as written.
PROSHIVON_PRINTF_FORMAT(1, 2)
inline std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

}  // namespace proshivon
