#pragma once

namespace proshivon {

// Columns of the terminal on `fd` (TIOCGWINSZ), or 0 when `fd` is no
// terminal or the terminal does not say.
int terminalColumns(int fd);

}  // namespace proshivon
