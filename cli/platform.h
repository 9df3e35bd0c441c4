#pragma once
#include <cstdio>
#include <string>
#include <vector>

// The command line's dealings with the system that differ between POSIX
// systems (platform_posix.cpp) and Windows (platform_win32.cpp).
namespace proshivon::platform {

// Once, first thing: on Windows the console is switched to UTF-8 output,
// since every text of the program is UTF-8. Nothing to do elsewhere.
void prepareConsole();

// The arguments in UTF-8. On Windows they are taken from the wide command
// line, since argv holds them in the ANSI code page, which cannot carry every
// file name.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// `stream` goes to a terminal (a console on Windows) that can show a bar.
bool isTerminal(std::FILE* stream);

// The terminal on `stream` moves its cursor on the escape codes that the
// board of several ports draws with: any terminal here; on Windows a console
// whose virtual-terminal mode prepareConsole() could turn on (Windows 10 on).
bool takesCursorMoves(std::FILE* stream);

// The time now in UTC as 2026-01-31T12:00:00Z.
std::string utcNow();

std::string hostName();

// Appends `line` and a line end to the file at `path` (UTF-8) in one write, so
// that stations and ports sharing a log never interleave. 0, or the system's
// code. It never waits (POSIX: a FIFO without a reader is ENXIO).
int appendLine(const std::string& path, const std::string& line);

// Opens the file at `path` (UTF-8) for writing, not inherited by children;
// null with errno set. The open never waits (POSIX: a FIFO without a reader
// is ENXIO).
std::FILE* openForWriting(const std::string& path);

}  // namespace proshivon::platform
