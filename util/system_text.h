#pragma once
#include <string>

namespace proshivon {

// The system's own text for one of its error codes, in UTF-8, without a
// trailing line end: strerror for an errno (system_text_posix.cpp), the
// message table for a GetLastError code on Windows (system_text_win32.cpp).
// Never a stale text of another thread.
std::string systemErrorText(int code);

// The C library's text for an errno, for what the program opens through
// <cstdio>. The same as systemErrorText on POSIX systems; on Windows the C
// library's errno is no system code.
std::string libraryErrorText(int errnoValue);

// The system's texts (the two above, and strerror wherever it is called) in
// the user's language as the environment names it (LC_ALL, LC_MESSAGES,
// LANG), and in UTF-8 whatever the locale's character set. Nothing else
// follows the locale: figures keep their decimal points, the JSON its form.
// Called first thing in main, before any thread starts.
void followLocaleForSystemTexts();

}  // namespace proshivon
