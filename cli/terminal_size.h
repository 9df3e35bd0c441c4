#pragma once

namespace proshivon {

// Columns of the terminal on `fd` (TIOCGWINSZ; the console's window on
// Windows), or 0 when `fd` is no terminal or the terminal does not say.
// In platform_posix.cpp and platform_win32.cpp.
int terminalColumns(int fd);
// Lines of the terminal on `fd`, or 0 likewise.
int terminalRows(int fd);

// The width to draw in on `fd`: `fixed` when above 0, else the terminal's,
// else $COLUMNS, else 80.
int drawingColumns(int fd, int fixed);

}  // namespace proshivon
