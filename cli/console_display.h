#pragma once
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/operator_console.h"

namespace proshivon {

// How the progress of a load is shown.
enum class ProgressMode {
  Auto,   // a bar on a terminal that can take one, else lines
  Bar,    // an updating bar, whatever stdout is
  Lines,  // a line of the percentage done each time it changes
  None,   // nothing
};

// True when `terminal` (the stream is a terminal) and its TERM takes a line
// redrawn in place: set, not empty and not "dumb".
bool drawsInPlace(bool terminal);

// The display on a terminal or a pipe: the status texts to stdout one line
// each as they happen, messages to stderr as "Caption: text", the progress as
// set by ProgressMode, and at the end of a run its verdict line (success, the
// stop, or the failure and where it happened). The bar is one line of at most width-1 columns, redrawn in
// place with carriage returns only (no escape codes), so it never wraps.
//
// Thread safety: every operation may be called from any thread.
class ConsoleDisplay final : public OperatorConsole {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `terminal`: stdout is a terminal. One whose TERM is unset, empty or
  // "dumb" is treated as a pipe, so Auto gives lines there.
  ConsoleDisplay(std::string programName, std::FILE* out, std::FILE* err, bool terminal,
                 ProgressMode progress = ProgressMode::Auto, bool quiet = false);

  // Quiet (at construction): stdout carries only the verdict, printed once the
  // run is over. Messages and errors still go to stderr.

  // Width of the bar's line in columns; 0 (the default) asks the terminal on
  // `out` (TIOCGWINSZ), then $COLUMNS, then takes 80.
  void setColumns(int columns);
  // The terminal changed its size (SIGWINCH): the width is asked again and
  // the bar redrawn. Never from a signal handler (it locks and prints); see
  // ResizeWatch.
  void onResize();
  // The time base of the rate and the time left; tests set their own.
  void setClock(Clock clock);

  void phaseStarted(RunPhase phase) override;
  void phaseFinished(RunPhase phase, const LoadResult& result, bool runEnds) override;
  void portOpened(const PortInfo& port) override;
  void portRefused(const PortInfo& port, const OpenResult& result, bool running) override;
  void attempt(const Attempt& attempt) override;
  void negativeReply(const NegativeReply& reply) override;
  void deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>& card) override;
  void rateRefused(std::uint32_t asked, std::uint32_t instead) override;
  void sectorsStarted(std::uint32_t total) override;
  void progress(const Progress& progress) override;
  void problem(const ProblemReport& problem) override;
  void lineActivity(Direction) override {}
  void linkFault(LinkFault fault) override;

  std::vector<std::string> messages() override;
  void note(const std::string& text) override;
  void error(const std::string& text) override;
  void result(const std::string& text) override;

  // Put before every line, to tell apart the lines of several ports sharing
  // one stream ("/dev/ttyUSB0: "). Before a run.
  void setPrefix(std::string prefix);

 private:
  bool barMode() const;
  bool lineMode() const;
  int askColumns() const;
  void line(std::FILE* to, const std::string& text, bool prefixed = true);
  void status(const std::string& text);
  void message(const std::string& text, const std::string& caption);
  void clearBar();
  void drawBar();
  void endBar();
  std::string barLine(int columns) const;

  std::string programName_;
  std::string prefix_;
  std::FILE* out_;
  std::FILE* err_;
  bool terminal_;
  ProgressMode mode_;
  bool quiet_;
  Clock clock_;
  std::mutex mutex_;
  int fixedColumns_ = 0;
  int columns_ = 80;
  std::string lastStatus_;
  int lastPercent_ = -1;
  std::vector<std::string> messages_;
  std::uint32_t lower_ = 0, upper_ = 100, pos_ = 0;
  bool barShown_ = false;
  bool barActive_ = false;
  std::size_t barColumns_ = 0;  // of the bar on the screen, to blank it
  std::chrono::steady_clock::time_point barStart_;
};

}  // namespace proshivon
