// The command line's display: the bar's width on any terminal, lines in a pipe
// or on a dumb terminal, the progress modes, and the quiet mode over a real load.
#include "cli/console_display.h"
#include "cli/console_text.h"
#include "cli/gang_board.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "cli/resize_watch.h"
#include "link/serial_port.h"
#include "loader/load_controller.h"
#include "loader/messages.h"
#include "loader/port_reporter.h"
#include "loader/load_state.h"
#include "loader/settings_store.h"
#include "sim/fault_plan.h"
#include "sim/sim_device.h"
#include "support/hex_builder.h"
#include "support/pty_pair.h"

using namespace proshivon;
using namespace std::chrono_literals;

namespace {

// What a terminal would show in turn: the text split at carriage returns and
// line feeds.
std::vector<std::string> segments(const std::string& out) {
  std::vector<std::string> parts(1);
  for (char c : out) {
    if (c == '\r' || c == '\n') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(out.substr(start, end - start));
  return result;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Sets an environment variable for one test; nullptr unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// stdout and stderr in memory.
struct Capture {
  Capture() {
    out = ::open_memstream(&outBuf, &outSize);
    err = ::open_memstream(&errBuf, &errSize);
  }
  ~Capture() {
    std::fclose(out);
    std::fclose(err);
    std::free(outBuf);
    std::free(errBuf);
  }
  std::string stdoutText() {
    std::fflush(out);
    return {outBuf, outSize};
  }
  std::string stderrText() {
    std::fflush(err);
    return {errBuf, errSize};
  }

  std::FILE* out;
  std::FILE* err;
  char* outBuf = nullptr;
  char* errBuf = nullptr;
  std::size_t outSize = 0, errSize = 0;
};

// The events of a whole load as the controller and the sector transfer
// report them, one second of `clock` per sector; the load takes 17 m 4 s.
void playLoad(LoadEvents& d, std::chrono::steady_clock::time_point& clock, std::uint32_t sectors,
              std::uint32_t sectorSize = 256) {
  const std::uint32_t total = sectors * sectorSize - 1;
  d.phaseStarted(RunPhase::Load);
  d.sectorsStarted(total);
  std::uint32_t progress = 0;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    clock += 1s;
    d.attempt({LoadStep::WriteSectors, s, 1, 0});
    progress = std::min(progress + sectorSize, total);
    d.progress({s, s * sectorSize, progress, total, sectorSize});
  }
  LoadResult done{Outcome::Success, LoadStep::EndLoad};
  done.elapsed = 1024s;
  d.phaseFinished(RunPhase::Load, done, true);
}

// Progress of `done` bytes out of `total`, for the bar alone.
Progress at(std::uint32_t done, std::uint32_t total) {
  return {0, 0, done, total, 256};
}

}  // namespace

TEST(ConsoleDisplay, TheBarNeverReachesTheLastColumn) {
  const ScopedEnv term("TERM", "xterm");
  struct Row {
    int width;
    std::vector<std::string> shown, dropped;
  };
  const Row rows[] = {
      {200, {"осталось", "/262144 байт", "байт/с"}, {}},
      {80, {"осталось", "/262144 байт", "байт/с"}, {}},
      {40, {"осталось"}, {"байт/с", "/262144"}},
      {20, {"["}, {"осталось"}},
      {8, {"%"}, {"["}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width);
    Capture io;
    ConsoleDisplay display("proshivon-cli", io.out, io.err, true);
    display.setColumns(row.width);
    auto now = std::chrono::steady_clock::time_point{};
    display.setClock([&now] { return now; });
    playLoad(display, now, 1024);
    const std::string out = io.stdoutText();
    EXPECT_FALSE(contains(out, "\033"));
    EXPECT_FALSE(contains(out, "Выполнено"));
    for (const auto& s : segments(out)) {
      // Whole lines may wrap like any text; only the redrawn bar must not.
      if (s == "Выполняется загрузка..." || s == "Успешно завершена..." || s == "Время загрузки: 17 м. 04 с.")
        continue;
      ASSERT_LE(columnsOf(s), static_cast<std::size_t>(row.width - 1)) << s;
    }
    // The bar ends on its own line at 100 %, above the verdict and the time.
    const auto all = lines(out);
    ASSERT_GE(all.size(), 4u);
    const std::string lastBar = segments(all[all.size() - 3]).back();
    EXPECT_TRUE(contains(lastBar, "100 %")) << lastBar;
    for (const auto& part : row.shown) EXPECT_TRUE(contains(lastBar, part)) << lastBar;
    for (const auto& part : row.dropped) EXPECT_FALSE(contains(lastBar, part)) << lastBar;
    EXPECT_EQ(all[all.size() - 2], "Успешно завершена...");
    EXPECT_EQ(all.back(), "Время загрузки: 17 м. 04 с.");
  }
}

TEST(ConsoleDisplay, RateAndTimeLeftFollowTheClock) {
  const ScopedEnv term("TERM", "xterm");
  Capture io;
  ConsoleDisplay display("proshivon-cli", io.out, io.err, true);
  display.setColumns(200);
  auto now = std::chrono::steady_clock::time_point{};
  display.setClock([&now] { return now; });
  display.sectorsStarted(1023);
  now += 2s;
  display.progress(at(512, 1023));
  const std::string bar = segments(io.stdoutText()).back();
  EXPECT_TRUE(contains(bar, " 50 %  осталось 00:02   512/1024 байт  256 байт/с")) << bar;
}

TEST(ConsoleDisplay, ResizeRedrawsToTheNewWidth) {
  const ScopedEnv term("TERM", "xterm");
  test::PtyPair pty;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &size), 0);
  std::FILE* out = ::fdopen(::dup(pty.keeper), "w");
  ASSERT_NE(out, nullptr);
  {
    ConsoleDisplay display("proshivon-cli", out, stderr, true);
    std::atomic<int> resizes{0};
    const ResizeWatch watch([&] {
      display.onResize();
      ++resizes;
    });
    display.sectorsStarted(0xFFFF);
    display.progress(at(0x4000, 0xFFFF));
    const auto wide = pty.receive(1, 500);
    std::string before(wide.begin(), wide.end());
    for (auto rest = pty.receive(4096, 100); !rest.empty(); rest = pty.receive(4096, 100))
      before.append(rest.begin(), rest.end());
    EXPECT_GT(columnsOf(segments(before).back()), 39u) << before;

    size.ws_col = 40;
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &size), 0);
    ::raise(SIGWINCH);
    for (int i = 0; i < 200 && resizes == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(resizes, 1);
    display.progress(at(0x8000, 0xFFFF));
    std::string after;
    for (auto got = pty.receive(4096, 200); !got.empty(); got = pty.receive(4096, 100))
      after.append(got.begin(), got.end());
    ASSERT_FALSE(after.empty());
    for (const auto& s : segments(after)) EXPECT_LE(columnsOf(s), 39u) << after;
    EXPECT_TRUE(contains(segments(after).back(), " 50 %")) << after;
  }
  std::fclose(out);
  ::raise(SIGWINCH);  // the handler is gone with the watch: ignored, as by default
}

TEST(ConsoleDisplay, TheProgressModes) {
  const ScopedEnv columns("COLUMNS", nullptr);
  struct Row {
    const char* term;
    bool terminal;
    ProgressMode mode;
    bool bar, percentLines;
  };
  const Row rows[] = {
      {"xterm", true, ProgressMode::Auto, true, false},
      {"dumb", true, ProgressMode::Auto, false, true},  // a dumb terminal is a pipe
      {"", true, ProgressMode::Auto, false, true},
      {nullptr, true, ProgressMode::Auto, false, true},
      {"xterm", false, ProgressMode::Auto, false, true},  // a pipe
      {"xterm", false, ProgressMode::Bar, true, false},
      {"xterm", true, ProgressMode::Lines, false, true},
      {"xterm", true, ProgressMode::None, false, false},
      {"xterm", false, ProgressMode::None, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.term ? row.term : "(unset)") + (row.terminal ? " terminal " : " pipe ") +
                 std::to_string(static_cast<int>(row.mode)));
    const ScopedEnv term("TERM", row.term);
    Capture io;
    ConsoleDisplay display("proshivon-cli", io.out, io.err, row.terminal, row.mode);
    auto now = std::chrono::steady_clock::time_point{};
    display.setClock([&now] { return now; });
    playLoad(display, now, 1024);
    const std::string out = io.stdoutText();
    EXPECT_FALSE(contains(out, "\033"));
    EXPECT_EQ(contains(out, "\r"), row.bar);
    EXPECT_EQ(contains(out, "] 100 %"), row.bar);
    EXPECT_EQ(contains(out, "Выполнено:"), row.percentLines);
    // Without a terminal to ask, the bar takes 80 columns.
    if (row.bar && !row.terminal) {
      for (const auto& s : segments(out)) EXPECT_LE(columnsOf(s), 79u) << s;
    }
    EXPECT_TRUE(contains(out, "Успешно завершена...\nВремя загрузки: 17 м. 04 с.\n")) << out;
  }
}

TEST(ConsoleDisplay, APipeGetsALineOnlyWhenThePercentageChanges) {
  Capture io;
  ConsoleDisplay display("proshivon-cli", io.out, io.err, false);
  auto now = std::chrono::steady_clock::time_point{};
  display.setClock([&now] { return now; });
  playLoad(display, now, 1024);
  std::vector<int> percents;
  for (const auto& l : lines(io.stdoutText()))
    if (l.rfind("Выполнено: ", 0) == 0) percents.push_back(std::atoi(l.c_str() + std::strlen("Выполнено: ")));
  ASSERT_FALSE(percents.empty());
  EXPECT_LE(percents.size(), 101u);
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
  EXPECT_EQ(percents.back(), 100);

  // A second load counts from the start again.
  playLoad(display, now, 2);
  const auto all = lines(io.stdoutText());
  EXPECT_EQ(std::count(all.begin(), all.end(), "Выполнено: 100 %"), 2);
}

namespace {

// A real load into the simulated device, shown by a quiet display.
class QuietLoad : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }

  std::string run(LoadController::Mode mode, std::vector<sim::Fault> faults = {}, std::string line = {}) {
    std::ofstream(path_, std::ios::binary) << test::hexText(test::demoImage());
    sim::SimOptions options;
    options.faults = std::move(faults);
    sim::SimDevice device(options);
    std::string error;
    EXPECT_TRUE(device.start(error)) << error;
    ConsoleDisplay display("proshivon-cli", io_.out, io_.err, false, ProgressMode::Auto, true);
    PortReporter reporter(display);
    SerialPort port;
    port.setListener(&reporter);
    LoadState state;
    state.hexFilePath = path_;
    {
      // Reply times of a quarter: short, yet a busy machine still answers in time.
      LoadController controller(state, port, display, Timing{0.25});
      controller.setPortPath(line.empty() ? device.slavePath() : line);
      EXPECT_TRUE(controller.start(mode));
      EXPECT_TRUE(controller.waitFinished(60s));
    }
    port.close();
    port.setListener(nullptr);
    device.stop();
    return io_.stdoutText();
  }

  // One file per test: ctest runs the cases of this suite side by side.
  std::string path_ = ::testing::TempDir() + "proshivon_quiet_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".hex";
  Capture io_;
};

}  // namespace

TEST_F(QuietLoad, ASuccessfulLoadPrintsOnlyTheVerdict) {
  EXPECT_EQ(run(LoadController::Mode::Load), "Успешно завершена...\n");
  EXPECT_EQ(io_.stderrText(), "");
}

TEST_F(QuietLoad, AnIdentificationPrintsOnlyTheVerdict) {
  EXPECT_EQ(run(LoadController::Mode::IdentifyOnly), "Успешно завершена...\n");
}

TEST_F(QuietLoad, AFailedLoadPrintsOnlyItsReason) {
  sim::Fault refusal;
  std::string error;
  ASSERT_TRUE(sim::parseFault("status:end:*:0xF3", refusal, error)) << error;
  EXPECT_EQ(run(LoadController::Mode::Load, {refusal}),
            "Не сошлась контрольная сумма записанной области памяти — device status 0xF3, 1 attempt\n");
}

// The verdict names the refused sector, its address, the device's status and
// the attempts.
TEST_F(QuietLoad, AFailedSectorSaysWhere) {
  sim::Fault refusal;
  std::string error;
  ASSERT_TRUE(sim::parseFault("status:sector:3-99:0xF3", refusal, error)) << error;
  EXPECT_EQ(run(LoadController::Mode::Load, {refusal}),
            "Загрузка сектора: Сбой при записи пакета — sector 2 (0x00200), device status 0xF3, 5 attempts\n");
}

// A port that cannot be opened says why, first and only: not that it is busy.
TEST_F(QuietLoad, APortThatCannotBeOpenedSaysWhyFirst) {
  EXPECT_EQ(run(LoadController::Mode::Load, {}, "/nonexistent/ttyUSB9"), "");
  const std::string err = io_.stderrText();
  EXPECT_EQ(err.rfind("proshivon-cli: /nonexistent/ttyUSB9: ", 0), 0u) << err;
  EXPECT_TRUE(contains(err, "нет такого устройства")) << err;
  EXPECT_FALSE(contains(err, messages::kPortBusy)) << err;
}

namespace {

// What a terminal shows after `out`: text, CR, LF and the three cursor
// controls the board uses (CSI n A, CSI K, CSI J).
std::vector<std::string> screen(const std::string& out) {
  std::vector<std::vector<std::string>> cells(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      std::size_t j = i + 2;
      int n = 0;
      while (j < out.size() && std::isdigit(static_cast<unsigned char>(out[j]))) n = n * 10 + (out[j++] - '0');
      const char op = out[j];
      if (op == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(std::max(n, 1)));
      if (op == 'K' || op == 'J') cells[row].resize(std::min(cells[row].size(), col));
      if (op == 'J') cells.resize(row + 1);
      i = j + 1;
      continue;
    }
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
      col = 0;
      if (cells.size() <= row) cells.resize(row + 1);
    } else {
      std::size_t len = 1;
      while (i + len < out.size() && (static_cast<unsigned char>(out[i + len]) & 0xC0) == 0x80) ++len;
      if (cells[row].size() <= col) cells[row].resize(col + 1, " ");
      cells[row][col++] = out.substr(i, len);
      i += len;
      continue;
    }
    ++i;
  }
  std::vector<std::string> shown;
  for (const auto& line : cells) {
    std::string s;
    for (const auto& cell : line) s += cell;
    shown.push_back(s);
  }
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  return shown;
}

}  // namespace

// Several ports on one terminal: a row each, redrawn in place below whatever
// the ports print, never wider than the terminal.
TEST(GangBoard, RowsStayInPlaceBelowThePortsMessages) {
  Capture c;
  GangBoard board("proshivon-cli", c.out, c.out, {"/dev/ttyUSB0", "/dev/ttyUSB1", "COM3"});
  board.setColumns(80);
  auto now = std::chrono::steady_clock::time_point();
  board.setClock([&] { return now; });
  OperatorConsole& a = board.row(0);
  OperatorConsole& b = board.row(1);
  OperatorConsole& d = board.row(2);
  for (OperatorConsole* r : {&a, &b, &d}) r->phaseStarted(RunPhase::Load);
  a.sectorsStarted(999);
  for (std::uint32_t pos = 0; pos <= 500; pos += 100) {
    now += 1s;
    a.progress(at(pos, 999));
  }
  b.problem({Problem::NoAnswer});
  LoadResult silent{Outcome::NoAnswer, LoadStep::Identify};
  silent.where.attempts = 5;
  b.phaseFinished(RunPhase::Identify, silent, true);
  d.rateRefused(115200, 9600);  // longer than its room
  a.progress(at(999, 999));  // too soon after the last redraw: shown at the close
  board.close();
  a.note("Память устройства совпадает с образом");

  const auto shown = screen(c.stdoutText());
  ASSERT_EQ(shown.size(), 5u) << c.stdoutText();
  EXPECT_EQ(shown[0], "/dev/ttyUSB1: Информация: Прибор не отвечает!");
  EXPECT_EQ(shown[1], "/dev/ttyUSB0  [####################] 100 %  Выполняется загрузка...");
  EXPECT_EQ(shown[2], "/dev/ttyUSB1  [....................]   0 %  Прибор не отвечает! — 5 attempts");
  EXPECT_EQ(shown[3], "COM3          [....................]   0 %  Устройство не приняло скорость 1152");
  EXPECT_EQ(columnsOf(shown[3]), 79u);
  EXPECT_EQ(shown[4], "/dev/ttyUSB0: Память устройства совпадает с образом");
  EXPECT_EQ(b.messages(), std::vector<std::string>{"Прибор не отвечает!"});
}

// A long port name gives way to the percentage, keeping the end that tells
// ports apart; nothing wraps at any width.
TEST(GangBoard, LongNamesGiveWayToThePercentage) {
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  for (int width : {24, 40, 80, 120}) {
    SCOPED_TRACE(width);
    Capture c;
    GangBoard board("proshivon-cli", c.out, c.out, {byId, "/dev/ttyUSB1"});
    board.setColumns(width);
    board.row(0).sectorsStarted(99);
    board.row(0).progress(at(50, 99));
    board.row(1).phaseStarted(RunPhase::Load);
    board.close();
    const auto shown = screen(c.stdoutText());
    ASSERT_EQ(shown.size(), 2u) << c.stdoutText();
    for (const auto& row : shown) {
      EXPECT_LE(columnsOf(row), static_cast<std::size_t>(width - 1)) << row;
      EXPECT_TRUE(contains(row, " %")) << row;
    }
    EXPECT_TRUE(contains(shown[0], "50 %")) << shown[0];
    if (columnsOf(byId) + 8 > static_cast<std::size_t>(width)) {
      EXPECT_EQ(shown[0].rfind("…", 0), 0u) << shown[0];
      EXPECT_TRUE(contains(shown[0], "port0")) << shown[0];
    }
  }
}
