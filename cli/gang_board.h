#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/operator_console.h"

namespace proshivon {

// Several loads on one terminal: a line per port, each with its bar, its
// percentage and its latest status, redrawn in place. The board moves the
// cursor up over its own lines (ANSI CSI A, K and J), so it is used only on a
// terminal that takes them. Message boxes and the program's lines are printed
// above the board, which is then drawn again below them.
//
// Thread safety: every operation, and every operation of a row, may be called
// from any thread.
class GangBoard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  GangBoard(std::string programName, std::FILE* out, std::FILE* err, std::vector<std::string> names);
  ~GangBoard();
  GangBoard(const GangBoard&) = delete;
  GangBoard& operator=(const GangBoard&) = delete;

  // True when a board of `rows` lines fits the terminal on `fd` with a line to
  // spare (the cursor cannot move up into the scrollback), or its height is
  // unknown.
  static bool fits(int fd, std::size_t rows);

  // The display of the i-th port.
  OperatorConsole& row(std::size_t i);

  // Width in columns; 0 (the default) asks the terminal on `out`, then
  // $COLUMNS, then takes 80.
  void setColumns(int columns);
  // The terminal changed its size: asked again, and the board drawn anew
  // below the old one (which a terminal may have rewrapped: moving up over
  // it could land anywhere).
  void onResize();
  // The time base of the redraw limit; tests set their own.
  void setClock(Clock clock);
  // Every run is over: the board is drawn once more and stays; later lines
  // go below it.
  void close();

 private:
  class Row;
  friend class Row;

  void changed(bool progressOnly);  // under mutex_
  void printAbove(std::FILE* to, const std::string& text);
  void erase();
  void draw();
  std::string rowLine(const Row& row) const;
  int askColumns() const;

  std::string programName_;
  std::FILE* out_;
  std::FILE* err_;
  std::vector<std::unique_ptr<Row>> rows_;
  std::size_t nameWidth_ = 0;
  std::mutex mutex_;
  Clock clock_;
  int fixedColumns_ = 0;
  int columns_ = 80;
  bool drawn_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace proshivon
