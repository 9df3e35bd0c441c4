#include "cli/console_display.h"

#include <algorithm>

#include "util/format.h"

namespace proshivon {

namespace {

// Texts of the window keep their line structure there; here each is one line.
std::string oneLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      // "Время загрузки:\n 00 м." keeps the blank that follows the break.
      if (i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\r' && text[i + 1] != '\n') out += ' ';
      continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

ConsoleDisplay::ConsoleDisplay(std::string programName, std::FILE* out, std::FILE* err, bool terminal)
    : programName_(std::move(programName)), out_(out), err_(err), terminal_(terminal) {}

void ConsoleDisplay::clearBar() {
  if (barShown_) {
    std::fputs("\r\033[K", out_);
    barShown_ = false;
  }
}

void ConsoleDisplay::line(std::FILE* to, const std::string& text) {
  clearBar();
  if (to == err_) std::fflush(out_);
  std::fprintf(to, "%s\n", text.c_str());
  std::fflush(to);
  if (barActive_) drawBar();
}

void ConsoleDisplay::drawBar() {
  const std::uint32_t span = upper_ > lower_ ? upper_ - lower_ : 0;
  const std::uint32_t done = std::min(pos_, upper_) - std::min(pos_, lower_);
  const double fraction = span ? static_cast<double>(done) / span : 1.0;
  const int width = 30;
  const int filled = static_cast<int>(fraction * width + 0.5);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - barStart_).count();
  const double rate = seconds > 0 ? done / seconds : 0;
  std::string left = "--:--";
  if (rate > 0) {
    const int secondsLeft = static_cast<int>((span - done) / rate + 0.5);
    left = format("%02d:%02d", secondsLeft / 60, secondsLeft % 60);
  }
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(width, '.');
  // The range is last - first of an inclusive range: its end means every byte.
  const std::uint32_t bytes = done == span ? span + 1 : done;
  std::fprintf(out_, "\r\033[K[%s] %3d %%  %u/%u байт  %.0f байт/с  осталось %s", bar.c_str(),
               static_cast<int>(fraction * 100), bytes, span + 1, rate, left.c_str());
  std::fflush(out_);
  barShown_ = true;
}

void ConsoleDisplay::showStatus(const std::string& text) {
  std::lock_guard lock(mutex_);
  // The engine repeats the step text for every sector; one line is enough.
  if (text == lastStatus_) return;
  lastStatus_ = text;
  line(out_, oneLine(text));
}

void ConsoleDisplay::showPortInfo(const std::string& text) {
  std::lock_guard lock(mutex_);
  line(out_, oneLine(text));
}

void ConsoleDisplay::showAddress(const std::string&) {}

void ConsoleDisplay::showProgressText(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (text.empty()) return;
  const bool percent = text.rfind("Выполнено:", 0) == 0;
  if (percent && terminal_) return;  // the bar shows it
  if (!percent && barActive_) {
    barActive_ = false;
    if (barShown_) {
      drawBar();
      std::fputc('\n', out_);
      barShown_ = false;
    }
  }
  line(out_, oneLine(text));
}

void ConsoleDisplay::showLoaderInfo(const std::string& text) {
  std::lock_guard lock(mutex_);
  line(out_, oneLine(text));
}

void ConsoleDisplay::setProgressRange(std::uint32_t lower, std::uint32_t upper) {
  std::lock_guard lock(mutex_);
  lower_ = lower;
  upper_ = upper;
  barStart_ = std::chrono::steady_clock::now();
  barActive_ = terminal_;
}

void ConsoleDisplay::setProgressPos(std::uint32_t pos) {
  std::lock_guard lock(mutex_);
  pos_ = pos;
  if (barActive_) drawBar();
}

std::uint32_t ConsoleDisplay::getProgressPos() {
  std::lock_guard lock(mutex_);
  return std::min(pos_, upper_);
}

void ConsoleDisplay::messageBox(const std::string& text, const std::string& caption, IconKind) {
  std::lock_guard lock(mutex_);
  line(err_, (caption.empty() ? programName_ : caption) + ": " + oneLine(text));
}

void ConsoleDisplay::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  line(out_, text);
}

void ConsoleDisplay::error(const std::string& text) {
  std::lock_guard lock(mutex_);
  line(err_, programName_ + ": " + text);
}

}  // namespace proshivon
