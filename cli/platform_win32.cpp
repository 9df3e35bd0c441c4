#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <ctime>

#include "cli/platform.h"
#include "cli/resize_watch.h"
#include "cli/terminal_size.h"
#include "util/wide_text.h"

namespace proshivon::platform {

void prepareConsole() {
  // Fails harmlessly without a console (output to files or pipes), where the
  // bytes go out as they are: UTF-8.
  ::SetConsoleOutputCP(CP_UTF8);
  // Unbuffered, the C library hands a console its text piece by piece, and
  // an older console shows a Cyrillic letter split across two writes as two
  // wrong glyphs. Buffered, each flush (the display flushes every line and
  // every redraw of the bar) is one write of whole characters.
  for (std::FILE* stream : {stdout, stderr}) {
    if (!isTerminal(stream)) continue;
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 14);
    // The board of several ports moves the cursor with escape codes.
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide || count != argc) {
    if (wide) ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

bool isTerminal(std::FILE* stream) {
  // A console, not merely a character device: _isatty is true for NUL too.
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

bool takesCursorMoves(std::FILE* stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_s(&tm, &now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string hostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return ::GetComputerNameW(name, &size) ? narrow(name) : "";
}

int appendLine(const std::string& path, const std::string& line) {
  // Append-only access makes every write go to the end, whoever else writes.
  const HANDLE file = ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  const std::string text = line + "\r\n";
  DWORD written = 0;
  int err = 0;
  if (!::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    err = static_cast<int>(::GetLastError());
  else if (written != text.size())
    err = ERROR_WRITE_FAULT;
  if (!::CloseHandle(file) && err == 0) err = static_cast<int>(::GetLastError());
  return err;
}

std::FILE* openForWriting(const std::string& path) {
  // The program starts no child that could inherit it.
  return ::_wfopen(widen(path).c_str(), L"w");
}

}  // namespace proshivon::platform

// The console's size and its changes, for the bar.
namespace proshivon {

namespace {

// The console's visible window, not its (taller) buffer.
bool consoleWindow(int fd, SMALL_RECT& window) {
  if (fd < 0) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info)) return false;
  window = info.srWindow;
  return true;
}

}  // namespace

int terminalColumns(int fd) {
  SMALL_RECT w{};
  return consoleWindow(fd, w) ? w.Right - w.Left + 1 : 0;
}

int terminalRows(int fd) {
  SMALL_RECT w{};
  return consoleWindow(fd, w) ? w.Bottom - w.Top + 1 : 0;
}

// A console tells of a new size only among its input events, which the
// program does not read: the bar keeps the width that it started with.
ResizeWatch::ResizeWatch(std::function<void()> onResize) : onResize_(std::move(onResize)) {}

ResizeWatch::~ResizeWatch() = default;

void ResizeWatch::run() {}

}  // namespace proshivon
