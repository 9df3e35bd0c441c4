/*
 * Shows one line per port on a shared terminal and redraws those lines in place as the runs
 * report. Each Row takes one port's console events and stores its status text and sector counts
 * under the board's single mutex, then asks the board to redraw. A change in progress alone
 * redraws at most once per kRedrawEvery by the clock, while a new status redraws at once. Notes,
 * errors and messages are printed above the board: it is erased, the line is written, and the
 * board is drawn again below it. After close() the board stays as last drawn and nothing redraws
 * it.
 */
#include "cli/gang_board.h"

#include <algorithm>
#include <cstdlib>

#include "cli/console_text.h"
#include "cli/terminal_size.h"
#include "link/port_names.h"
#include "loader/messages.h"
#include "util/control_escape.h"
#include "util/format.h"

namespace proshivon {

namespace {

// Cells of each row's bar: the rows stand one above the other, so one fixed
// width keeps their columns aligned.
constexpr std::size_t kCells = 20, kMinCells = 5;
// Columns kept for the status before the bar takes any.
constexpr std::size_t kStatusRoom = 16;
// Progress alone redraws the board no more often than this; a new status
// redraws it at once.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

class GangBoard::Row final : public OperatorConsole {
 public:
  Row(GangBoard& board, std::string name) : board_(board), name_(std::move(name)) {}

  // An Identify phase shows the identify step's text; any other phase shows the sector-writing
  // step's.
  void phaseStarted(RunPhase phase) override {
    setStatus(messages::stepText(phase == RunPhase::Identify ? LoadStep::Identify : LoadStep::WriteSectors));
  }
  void phaseFinished(RunPhase phase, const LoadResult& result, bool runEnds) override {
    setStatus(runEnds ? messages::verdictText(result) : messages::phaseEndText(phase, result));
  }
  void portOpened(const PortInfo&) override {}
  void portRefused(const PortInfo& port, const OpenResult& result, bool) override {
    // Without a path, the numbered port's device is named. The prefix is dropped when it equals
    // the row's name, so the port is not named twice.
    const std::string device = escapeControl(port.path.empty() ? portDevice(port.number) : port.path);
    error((device == name_ ? "" : device + ": ") + messages::openFailureText(result));
  }
  void attempt(const Attempt& attempt) override { setStatus(messages::attemptText(attempt)); }
  void negativeReply(const NegativeReply& reply) override {
    setStatus(messages::negativeText(reply.step, reply.status));
  }
  void deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>&) override {}
  void rateRefused(std::uint32_t asked, std::uint32_t instead) override {
    setStatus(messages::rateRefused(asked, instead));
  }
  void sectorsStarted(std::uint32_t total) override {
    std::lock_guard lock(board_.mutex_);
    // The position starts again at 0 for each new count; rowLine clamps it to upper_ in any case.
    upper_ = total;
    pos_ = 0;
    board_.changed(true);
  }
  void progress(const Progress& p) override {
    std::lock_guard lock(board_.mutex_);
    pos_ = p.done;
    board_.changed(true);
  }
  void problem(const ProblemReport& problem) override {
    const messages::Message m = messages::problemMessage(problem);
    // A problem with no text prints nothing and is not kept.
    if (!m.text.empty()) message(m.text, m.caption);
  }
  void lineActivity(Direction) override {}
  void linkFault(LinkFault fault) override { message(messages::linkFaultText(fault), ""); }

  std::vector<std::string> messages() override {
    std::lock_guard lock(board_.mutex_);
    return messages_;
  }
  void note(const std::string& text) override {
    std::lock_guard lock(board_.mutex_);
    board_.printAbove(board_.out_, name_ + ": " + text);
  }
  void error(const std::string& text) override {
    std::lock_guard lock(board_.mutex_);
    board_.printAbove(board_.err_, board_.programName_ + ": " + name_ + ": " + text);
  }

 private:
  void setStatus(const std::string& text) {
    std::lock_guard lock(board_.mutex_);
    status_ = oneLine(text);
    board_.changed(false);
  }
  void message(const std::string& text, const std::string& caption) {
    std::lock_guard lock(board_.mutex_);
    // Kept for messages(), which the run's report reads. The caption, when given, stands where the
    // program's name would.
    messages_.push_back(oneLine(text));
    board_.printAbove(board_.err_,
                      name_ + ": " + (caption.empty() ? board_.programName_ : caption) + ": " + oneLine(text));
  }

  friend class GangBoard;
  GangBoard& board_;
  const std::string name_;
  std::string status_;
  // Both stay 0 until sectorsStarted, so rowLine shows 0 % and an empty bar.
  std::uint32_t upper_ = 0, pos_ = 0;
  std::vector<std::string> messages_;
};

GangBoard::GangBoard(std::string programName, std::FILE* out, std::FILE* err, std::vector<std::string> names)
    : programName_(std::move(programName)),
      out_(out),
      err_(err),
      clock_([] { return std::chrono::steady_clock::now(); }) {
  for (auto& name : names) {
    // The widest name in columns, so every row pads its name to the same width and the bars line
    // up.
    nameWidth_ = std::max(nameWidth_, columnsOf(name));
    rows_.push_back(std::make_unique<Row>(*this, std::move(name)));
  }
  columns_ = askColumns();
}

GangBoard::~GangBoard() = default;

OperatorConsole& GangBoard::row(std::size_t i) {
  return *rows_.at(i);
}

void GangBoard::setColumns(int columns) {
  std::lock_guard lock(mutex_);
  // A negative width is taken as 0, which asks the terminal again.
  fixedColumns_ = std::max(0, columns);
  columns_ = askColumns();
}

void GangBoard::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

bool GangBoard::fits(int fd, std::size_t rows) {
  const int height = terminalRows(fd);
  // Height 0 or below means unknown and passes. On a 24-line terminal, 23 rows fit and 24 do not.
  return height <= 0 || rows < static_cast<std::size_t>(height);
}

void GangBoard::onResize() {
  std::lock_guard lock(mutex_);
  columns_ = askColumns();
  if (drawn_ && !closed_) {
    // Cleared so that draw() starts at the cursor rather than moving up over lines the terminal
    // may have rewrapped.
    drawn_ = false;
    draw();
  }
}

void GangBoard::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // The last draw happens before closed_ is set, because changed() does nothing once the board is
  // closed.
  draw();
  closed_ = true;
}

int GangBoard::askColumns() const {
  return drawingColumns(::fileno(out_), fixedColumns_);
}

std::string GangBoard::rowLine(const Row& row) const {
  const std::uint32_t span = row.upper_;
  const std::uint32_t done = std::min(row.pos_, row.upper_);
  const double fraction = span ? static_cast<double>(done) / span : 0.0;
  // One column short of the width. A width of 0 or below leaves no room at all.
  const std::size_t room = static_cast<std::size_t>(std::max(columns_ - 1, 0));
  // The percentage always shows; a long name gives way to it, keeping its end
  // (the part that tells ports apart); the bar gives way to the status.
  const std::string percent = format("%3d %%", static_cast<int>(fraction * 100));
  // The percentage is always 5 columns. For example, with 80 columns the room is 79, and nameRoom
  // is min(nameWidth_, 79 - 5 - 2) = min(nameWidth_, 72).
  const std::size_t nameRoom = std::min(nameWidth_, room > columnsOf(percent) + 2 ? room - columnsOf(percent) - 2 : 0);
  std::string name = row.name_;
  if (columnsOf(name) > nameRoom) {
    // For example, "/dev/ttyUSB10" is 13 columns; with nameRoom 8 the cut is 6, which leaves
    // "…tyUSB10", also 8 columns.
    const std::size_t cut = columnsOf(name) - nameRoom + 1;  // and one for the ellipsis
    std::size_t skip = 0, at = 0;
    while (at < name.size() && skip < cut) {
      ++skip;
      ++at;
      while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
    }
    name = nameRoom ? "…" + name.substr(at) : std::string();
  }
  const std::size_t fixed = nameRoom + 2 + 2 + 6;
  // With room 79 and nameRoom 6, fixed is 16 and cells is min(20, 47) = 20. With room 35, only 3
  // cells remain; that is below kMinCells, so the bar is dropped.
  std::size_t cells = room > fixed + kStatusRoom ? std::min(kCells, room - fixed - kStatusRoom) : 0;
  if (cells < kMinCells) cells = 0;
  std::string text = padColumns(name, nameRoom) + "  ";
  if (cells) {
    // Rounds to the nearest cell. For example, 42 % of 20 cells is 8.4 + 0.5, which gives 8 '#'.
    std::string bar(static_cast<std::size_t>(fraction * static_cast<double>(cells) + 0.5), '#');
    bar.resize(cells, '.');
    text += "[" + bar + "] ";
  }
  text += percent + "  " + row.status_;
  // A line that wrapped would throw the cursor arithmetic off.
  return fitColumns(text, room);
}

void GangBoard::erase() {
  if (!drawn_) return;
  // Up over the board's lines to its first column, then clear to the end.
  std::fprintf(out_, "\x1b[%zuA\r\x1b[J", rows_.size());
  drawn_ = false;
}

void GangBoard::draw() {
  if (drawn_) std::fprintf(out_, "\x1b[%zuA", rows_.size());
  // Each row returns to column 0 and clears whatever an older, longer line left after its text.
  for (const auto& row : rows_) std::fprintf(out_, "\r%s\x1b[K\n", rowLine(*row).c_str());
  std::fflush(out_);
  drawn_ = true;
  lastDraw_ = clock_();
}

void GangBoard::changed(bool progressOnly) {
  if (closed_) return;
  // The first draw always happens, because drawn_ is still false.
  if (progressOnly && drawn_ && clock_() - lastDraw_ < kRedrawEvery) return;
  draw();
}

void GangBoard::printAbove(std::FILE* to, const std::string& text) {
  if (!closed_) erase();
  // The erase on out_ reaches the terminal before the text on the other stream.
  std::fflush(out_);
  std::fprintf(to, "%s\n", text.c_str());
  std::fflush(to);
  if (!closed_) draw();
}

}  // namespace proshivon
