#include "cli/console_display.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/console_text.h"
#include "cli/terminal_size.h"
#include "link/port_names.h"
#include "loader/messages.h"
#include "util/control_escape.h"
#include "util/format.h"

namespace proshivon {

namespace {

bool takesBar(const char* term) {
#ifdef _WIN32
  // A Windows console sets no TERM, and takes carriage returns all the same.
  if (!term) return true;
#endif
  return term && *term && std::strcmp(term, "dumb") != 0;
}

// Bar cells between the brackets: fewer and it says nothing; more and it is
// only wider, not clearer.
constexpr std::size_t kMinCells = 10, kMaxCells = 50;

}  // namespace

bool drawsInPlace(bool terminal) {
  return terminal && takesBar(std::getenv("TERM"));
}

ConsoleDisplay::ConsoleDisplay(std::string programName, std::FILE* out, std::FILE* err, bool terminal,
                               ProgressMode progress, bool quiet)
    : programName_(std::move(programName)),
      out_(out),
      err_(err),
      terminal_(drawsInPlace(terminal)),
      mode_(progress),
      quiet_(quiet),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

void ConsoleDisplay::setPrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  prefix_ = std::move(prefix);
}

void ConsoleDisplay::setColumns(int columns) {
  std::lock_guard lock(mutex_);
  fixedColumns_ = std::max(0, columns);
  columns_ = askColumns();
}

void ConsoleDisplay::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void ConsoleDisplay::onResize() {
  std::lock_guard lock(mutex_);
  columns_ = askColumns();
  if (barShown_) {
    clearBar();
    drawBar();
  }
}

bool ConsoleDisplay::barMode() const {
  return !quiet_ && (mode_ == ProgressMode::Bar || (mode_ == ProgressMode::Auto && terminal_));
}

bool ConsoleDisplay::lineMode() const {
  return !quiet_ && (mode_ == ProgressMode::Lines || (mode_ == ProgressMode::Auto && !terminal_));
}

int ConsoleDisplay::askColumns() const {
  return drawingColumns(::fileno(out_), fixedColumns_);
}

void ConsoleDisplay::clearBar() {
  if (!barShown_) return;
  // Blank what is on the screen, within the width the terminal now has.
  const std::size_t blank =
      std::min<std::size_t>(barColumns_, static_cast<std::size_t>(std::max(columns_ - 1, 0)));
  std::fputc('\r', out_);
  std::fputs(std::string(blank, ' ').c_str(), out_);
  std::fputc('\r', out_);
  barShown_ = false;
  barColumns_ = 0;
}

void ConsoleDisplay::line(std::FILE* to, const std::string& text, bool prefixed) {
  clearBar();
  if (to == err_) std::fflush(out_);
  std::fprintf(to, "%s%s\n", prefixed ? prefix_.c_str() : "", text.c_str());
  std::fflush(to);
  if (barActive_) drawBar();
}

std::string ConsoleDisplay::barLine(int columns) const {
  const std::uint32_t span = upper_ > lower_ ? upper_ - lower_ : 0;
  const std::uint32_t done = std::min(pos_, upper_) - std::min(pos_, lower_);
  const double fraction = span ? static_cast<double>(done) / span : 1.0;
  const double seconds = std::chrono::duration<double>(clock_() - barStart_).count();
  const double rate = seconds > 0 ? done / seconds : 0;
  std::string left = "--:--";
  if (rate > 0) {
    const int secondsLeft = static_cast<int>((span - done) / rate + 0.5);
    left = format("%02d:%02d", secondsLeft / 60, secondsLeft % 60);
  }
  // The range is last - first of an inclusive range: its end means every byte.
  const std::uint32_t bytes = done == span ? span + 1 : done;

  const std::string percent = format("%3d %%", static_cast<int>(fraction * 100));
  // The fields after the percentage, most wanted first: a narrow terminal
  // drops them from the end.
  // The count of bytes done is as wide as the total, so that the layout
  // chosen for a width does not change while the count grows.
  const int totalDigits = static_cast<int>(std::to_string(span + 1u).size());
  const std::vector<std::string> fields = {
      messages::barTimeLeft(left), messages::barBytes(totalDigits, bytes, span + 1), messages::barRate(rate)};
  const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 0));
  for (std::size_t kept = fields.size() + 1; kept-- > 0;) {
    std::string tail = percent;
    for (std::size_t i = 0; i < kept; ++i) tail += "  " + fields[i];
    const std::size_t tailColumns = columnsOf(tail);
    // "[" cells "] " tail
    if (tailColumns + 3 + kMinCells <= room) {
      const std::size_t cells = std::min(kMaxCells, room - tailColumns - 3);
      const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(cells) + 0.5);
      std::string bar(filled, '#');
      bar.resize(cells, '.');
      return "[" + bar + "] " + tail;
    }
  }
  // Too narrow for a bar: the percentage alone, if even that fits.
  return columnsOf(percent) <= room ? percent : std::string();
}

void ConsoleDisplay::drawBar() {
  const std::string text = barLine(columns_);
  const std::size_t shown = columnsOf(text);
  // Carriage return, then the new line over the old; blanks cover what the old
  // one had beyond it.
  std::fputc('\r', out_);
  std::fputs(text.c_str(), out_);
  const std::size_t room = static_cast<std::size_t>(std::max(columns_ - 1, 0));
  if (barColumns_ > shown) std::fputs(std::string(std::min(barColumns_, room) - shown, ' ').c_str(), out_);
  std::fflush(out_);
  barColumns_ = std::max(shown, std::min(barColumns_, room));
  barShown_ = true;
}

void ConsoleDisplay::endBar() {
  if (!barActive_) return;
  barActive_ = false;
  if (barShown_) {
    drawBar();
    std::fputc('\n', out_);
    std::fflush(out_);
    barShown_ = false;
    barColumns_ = 0;
  }
}

void ConsoleDisplay::status(const std::string& text) {
  // The engine repeats the step text for every sector; one line is enough.
  if (text == lastStatus_) return;
  lastStatus_ = text;
  if (!quiet_) line(out_, oneLine(text));
}

void ConsoleDisplay::message(const std::string& text, const std::string& caption) {
  messages_.push_back(oneLine(text));
  line(err_, (caption.empty() ? programName_ : caption) + ": " + oneLine(text));
}

void ConsoleDisplay::phaseStarted(RunPhase phase) {
  std::lock_guard lock(mutex_);
  status(messages::stepText(phase == RunPhase::Identify ? LoadStep::Identify : LoadStep::WriteSectors));
}

void ConsoleDisplay::phaseFinished(RunPhase phase, const LoadResult& result, bool runEnds) {
  std::lock_guard lock(mutex_);
  // The bar stays above the verdict, where it stopped.
  endBar();
  if (!runEnds) {
    status(messages::phaseEndText(phase, result));
    return;
  }
  const std::string verdict = messages::verdictText(result);
  if (quiet_) {
    std::fprintf(out_, "%s%s\n", prefix_.c_str(), verdict.c_str());
    std::fflush(out_);
    return;
  }
  line(out_, verdict);
  if (phase == RunPhase::Load) line(out_, oneLine(messages::elapsedText(result.elapsed)));
  lastStatus_.clear();
}

void ConsoleDisplay::portOpened(const PortInfo& port) {
  std::lock_guard lock(mutex_);
  if (!quiet_) line(out_, messages::portInfoText(port));
}

void ConsoleDisplay::portRefused(const PortInfo& port, const OpenResult& result, bool) {
  std::lock_guard lock(mutex_);
  // The true reason, named with the device; several ports' lines already
  // start with the port's name.
  const std::string device = escapeControl(port.path.empty() ? portDevice(port.number) : port.path);
  const std::string text = (prefix_ == device + ": " ? "" : device + ": ") + messages::openFailureText(result);
  line(err_, programName_ + ": " + prefix_ + text, false);
}

void ConsoleDisplay::attempt(const Attempt& attempt) {
  std::lock_guard lock(mutex_);
  status(messages::attemptText(attempt));
}

void ConsoleDisplay::negativeReply(const NegativeReply& reply) {
  std::lock_guard lock(mutex_);
  status(messages::negativeText(reply.step, reply.status));
}

void ConsoleDisplay::deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>& card) {
  std::lock_guard lock(mutex_);
  if (!quiet_) line(out_, messages::loaderVersionText(card));
}

void ConsoleDisplay::rateRefused(std::uint32_t asked, std::uint32_t instead) {
  std::lock_guard lock(mutex_);
  status(messages::rateRefused(asked, instead));
}

void ConsoleDisplay::sectorsStarted(std::uint32_t total) {
  std::lock_guard lock(mutex_);
  lower_ = 0;
  upper_ = total;
  pos_ = 0;
  barStart_ = clock_();
  columns_ = askColumns();
  lastPercent_ = -1;
  barActive_ = barMode();
  if (barActive_) drawBar();
}

void ConsoleDisplay::progress(const Progress& p) {
  std::lock_guard lock(mutex_);
  pos_ = p.done;
  if (barActive_) drawBar();
  // A line is worth it only when the number changes.
  const auto percent = static_cast<int>(messages::percentDone(p));
  if (!lineMode() || percent == lastPercent_) return;
  lastPercent_ = percent;
  line(out_, messages::percentText(static_cast<unsigned>(percent)));
}

void ConsoleDisplay::problem(const ProblemReport& problem) {
  std::lock_guard lock(mutex_);
  const messages::Message m = messages::problemMessage(problem);
  if (!m.text.empty()) message(m.text, m.caption);
}

void ConsoleDisplay::linkFault(LinkFault fault) {
  std::lock_guard lock(mutex_);
  message(messages::linkFaultText(fault), "");
}

std::vector<std::string> ConsoleDisplay::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

void ConsoleDisplay::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!quiet_) line(out_, text);
}

void ConsoleDisplay::result(const std::string& text) {
  std::lock_guard lock(mutex_);
  line(out_, text);
}

void ConsoleDisplay::error(const std::string& text) {
  std::lock_guard lock(mutex_);
  // The program's name leads, as on every diagnostic; the port follows it.
  line(err_, programName_ + ": " + prefix_ + text, false);
}

}  // namespace proshivon
