#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <system_error>

#include "util/system_text.h"
#include "util/wide_text.h"

namespace proshivon {

std::string systemErrorText(int code) {
  if (code == 0) return "Unknown error";
  // The wide text, so that the user's language comes out right whatever the
  // code page; then UTF-8, the encoding of every text of the program.
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  std::string out;
  if (length > 0 && text) out = narrow(std::wstring_view(text, length));
  if (text) ::LocalFree(text);
  // The table's texts end in a line break, which a message box line must not.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "Error " + std::to_string(static_cast<unsigned long>(code));
  return out;
}

std::string libraryErrorText(int errnoValue) {
  return std::generic_category().message(errnoValue);
}

// The message table already answers in the user's language (LANG_NEUTRAL);
// the C library's few texts stay as they are.
void followLocaleForSystemTexts() {}

}  // namespace proshivon
