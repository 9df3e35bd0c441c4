// The command-line loader as a user runs it, against the simulated device on
// a pseudo-terminal; each case checks what reached the device.
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "frame/protocol_codes.h"
#include "link/port_discovery.h"
#include "proshivon/version.h"
#include "sim/sim_device.h"
#include "support/child_process.h"
#include "support/russian_locale.h"
#include "support/hex_builder.h"
#include "util/format.h"

using namespace proshivon;
using namespace std::chrono_literals;
using proshivon::test::ChildResult;

namespace {

// Short aliases for the protocol's command codes, so the request counts below read briefly;
// `count` and `sends` compare them with the command byte of each request the simulated device
// recorded.
constexpr std::uint8_t kIdentify = CmdIdentify, kParams = CmdSetParameters, kEnd = CmdEndLoad, kBlank = CmdBlankSector, kWrite = CmdWriteSector;

// Turns a fault spec such as "drop:sector:2-3" into a sim::Fault. A spec that does not parse is a
// non-fatal failure naming the spec, and `f` is still returned as it stands. EXPECT rather than
// ASSERT is needed here because gtest's ASSERT macros only compile in functions returning void.
sim::Fault fault(const std::string& spec) {
  sim::Fault f;
  std::string error;
  EXPECT_TRUE(sim::parseFault(spec, f, error)) << spec;
  return f;
}

// Every test gets a scratch directory of its own holding fw.hex (the demo image). It may also get
// one simulated device on a pseudo-terminal. Each child runs with XDG_CONFIG_HOME set to that
// directory, so the settings file and the port map it reads or writes stay inside the directory.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the current test, so tests never share a settings file or a
    // port map. Removing it before creating it clears what a run that never reached TearDown left
    // behind.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("proshivon_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // `image_` keeps the exact bytes that fw.hex encodes, so `memoryMatches` can compare the
    // device's memory with them. A test that rewrites fw.hex with other records must not call
    // `memoryMatches` afterwards.
    image_ = test::demoImage();
    writeHex(test::hexText(image_));
  }
  void TearDown() override {
    // The simulated device is dropped before its scratch directory is removed.
    device_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Overwrites fw.hex on every call. Binary mode keeps "\r\n" and a bare "\n" exactly as given,
  // which the line-ending cases rely on.
  void writeHex(const std::string& text) { std::ofstream(hexPath(), std::ios::binary) << text; }
  std::string hexPath() const { return (dir_ / "fw.hex").string(); }

  // Assigning to `device_` destroys any earlier device, so a test that calls this once per table
  // row gets a fresh request log and fresh memory for each row.
  void startDevice(sim::SimOptions options = {}) {
    device_ = std::make_unique<sim::SimDevice>(options);
    std::string error;
    ASSERT_TRUE(device_->start(error)) << error;
  }

  // Time-outs shrink to a quarter unless the device is paced like a real line.
  ChildResult cli(std::vector<std::string> args,
                  const std::function<void(const std::string&, pid_t)>& onOutput = {},
                  bool realTime = false) {
    // The onOutput callback receives the output so far and the child's pid while the child runs.
    // The `signalAtTwelvePercent` tests use this to strike mid-load. The child is given at most 60
    // s.
    args.insert(args.begin(), PROSHIVON_CLI_PATH);
    return test::runChild(args,
                          {"XDG_CONFIG_HOME=" + dir_.string(), "LC_ALL=" + locale_,
                           std::string("PROSHIVON_TIME_SCALE=") + (realTime ? "1" : "0.25")},
                          60s, onOutput);
  }
  ChildResult load(const std::function<void(const std::string&, pid_t)>& onOutput = {},
                   bool realTime = false) {
    // Dereferences `device_`, so `startDevice` must have run first; the port given is that
    // device's slave side.
    return cli({"load", hexPath(), "--port", device_->slavePath()}, onOutput, realTime);
  }

  // Counts every request the device saw with this command, retries included. For example, a sector
  // sent three times counts three.
  std::size_t count(std::uint8_t command) const {
    const auto r = device_->requests();
    return static_cast<std::size_t>(
        std::count_if(r.begin(), r.end(), [&](auto& q) { return q.command == command; }));
  }
  // Like `count`, but the address must also match. For sector writes the request's address is the
  // sector number, as AFailureSaysWhere shows by multiplying it by 256 to get the byte address.
  std::size_t sends(std::uint8_t command, std::uint16_t address) const {
    const auto r = device_->requests();
    return static_cast<std::size_t>(std::count_if(
        r.begin(), r.end(), [&](auto& q) { return q.command == command && q.address == address; }));
  }
  // Compares the whole memory vector, so a device whose memory is larger or smaller than the image
  // also fails.
  bool memoryMatches() const { return device_->memory() == image_; }

  std::filesystem::path dir_;
  std::vector<std::uint8_t> image_;
  std::unique_ptr<sim::SimDevice> device_;
  // SystemTextsFollowTheLocaleAndFiguresDoNot overrides this with ru_RU.UTF-8 before it calls
  // `cli`.
  std::string locale_ = "C.UTF-8";  // the system's texts in English, whoever runs the tests
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Sends `signals` to the program, once, as soon as its output shows 12 %;
// `sent` says whether it did.
std::function<void(const std::string&, pid_t)> signalAtTwelvePercent(bool& sent, std::vector<int> signals = {SIGINT}) {
  // `sent` is captured by reference, so the caller's bool must outlive the run. The signals are
  // copied and sent in the order given, all in one go. That is how
  // ASecondSignalOfEitherKindEndsAtOnce sends two kinds back to back.
  return [&sent, signals](const std::string& out, pid_t pid) {
    // Matches only the exact text "Выполнено: 12 %". If the progress never shows that figure,
    // nothing is sent, and each caller's ASSERT_TRUE(sent) reports it.
    if (sent || !contains(out, "Выполнено: 12 %")) return;
    sent = true;
    for (const int sig : signals) ::kill(pid, sig);
  };
}

}  // namespace

// The demo image spans 4096 bytes, with one blank 256-byte run. At 2^7 = 128 bytes a sector there
// are 32 sectors; the run covers two of them, giving 30 writes and 2 blanks. At 2^8 the run is 1
// of 16 sectors. At 2^9 it is only half a sector, so all 8 sectors are written, and likewise all 4
// at 2^10.
TEST_F(CliTest, LoadsEverySectorSize) {
  // The image holds one blank 256-byte run at 0x0800; how many blank sectors
  // that makes depends on the sector size.
  const struct {
    std::uint8_t log2;
    std::size_t writes, blanks;
  } rows[] = {{7, 30, 2}, {8, 15, 1}, {9, 8, 0}, {10, 4, 0}};
  for (const auto& row : rows) {
    // Printed as int, because a bare uint8_t would be shown as a character.
    SCOPED_TRACE(int(row.log2));
    sim::SimOptions o;
    o.sectorSizeLog2 = row.log2;
    startDevice(o);
    const ChildResult r = load();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(memoryMatches());
    EXPECT_EQ(count(kWrite), row.writes);
    EXPECT_EQ(count(kBlank), row.blanks);
    EXPECT_EQ(count(kEnd), 1u);
    // The default simulated card reports this loader version. SimVersionIsTheSimulatedCards shows
    // how an A.B.C.D version turns into this form.
    EXPECT_TRUE(contains(r.out, "Внутрикристальный загрузчик: 0102.00.07\n"));
    EXPECT_TRUE(contains(r.out, "Выполнено: 100 %\n"));
    // Only this prefix is fixed; the rest of the load time varies from run to run.
    EXPECT_TRUE(contains(r.out, "Успешно завершена...\nВремя загрузки: 00 м. 0"));
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// With these feature bits the blank sector is written like any other: 15 data sectors plus the
// blank one make 16 writes and no blank requests, and the memory still ends up equal to the image.
TEST_F(CliTest, BlankSectorsGoInFullWhenTheDeviceAsks) {
  sim::SimOptions o;
  o.features = 0x05;
  startDevice(o);
  const ChildResult r = load();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(count(kBlank), 0u);
  EXPECT_EQ(count(kWrite), 16u);
  EXPECT_TRUE(memoryMatches());
}

// Each row gives the faults to inject, the exit status, request counts per command, and text
// fragments expected on stdout and stderr. Worked counts: two dropped writes add two resends to
// 15, giving 17. Five 0xF3 replies stop at sector 0 after 5 writes, with no end of load. A 0xF2
// reply is not retried (1 write). One damaged reply costs one resend (16). Two negative
// identifications make 3 identify requests.
TEST_F(CliTest, RetriesAndFailures) {
  const struct {
    const char* name;
    std::vector<std::string> faults;
    int exitCode;
    std::vector<std::pair<std::uint8_t, std::size_t>> counts;  // requests of a command
    std::vector<std::string> out, err;
  } rows[] = {
      {"time-outs then success",
       {"drop:sector:2-3"},
       0,
       {{kWrite, 17}},
       {"Попытка №2\n", "Попытка №3\n"},
       {}},
      {"no answer at all",
       {"drop:identify:*"},
       5,
       {{kIdentify, 5}, {kParams, 0}},
       {"Попытка №5\n", "Прибор не отвечает! — 5 attempts\n"},
       {"Информация: Прибор не отвечает!\n"}},
      {"0xF3 five times",
       {"status:sector:1-5:0xF3"},
       1,
       {{kWrite, 5}, {kEnd, 0}},
       {"Загрузка сектора: Сбой при записи пакета\n",
        "Загрузка сектора: Сбой при записи пакета — sector 0 (0x00000), device status 0xF3, 5 attempts\n"},
       {"Информация: Попытки связи прерваны! Невозможно выполнить операцию!\n"}},
      {"0xF2 once",
       {"status:sector:1:0xF2"},
       1,
       {{kWrite, 1}, {kEnd, 0}},
       {"Загрузка сектора: Попытка записи в недоступную или несуществующую область памяти! — sector 0 (0x00000), "
        "device status 0xF2, 1 attempt\n"},
       {}},
      {"0xF1 on the parameters",
       {"status:params:1:0xF1"},
       1,
       {{kParams, 1}, {kWrite, 0}},
       {"Параметры соединения: Устройство не восприняло указанные параметры! — device status 0xF1, 1 attempt\n"},
       {}},
      {"negative end of load",
       {"status:end:1:0xF0"},
       1,
       {{kEnd, 1}, {kWrite, 15}},
       {"Не сошлась контрольная сумма записанной области памяти — device status 0xF0, 1 attempt\n"},
       {}},
      {"corrupted reply FCS", {"fcs:sector:1"}, 0, {{kWrite, 16}}, {}, {}},
      {"trickled and noisy replies", {"trickle:any:*", "garbage:sector:*"}, 0, {{kWrite, 15}}, {}, {}},
      {"identification answered negatively, then fine",
       {"status:identify:1-2:0xF4"},
       0,
       {{kIdentify, 3}},
       {"Запрос визитки: Отрицательный ответ!\n"},
       {}},
  };
  // Each row starts a new device, so its request counts and memory belong to that row alone.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim::SimOptions o;
    for (const auto& f : row.faults) o.faults.push_back(fault(f));
    startDevice(o);
    const ChildResult r = load();
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    // Each pair is copied by the structured binding; the command is cast to int so the failure
    // message shows a number.
    for (auto [cmd, n] : row.counts) EXPECT_EQ(count(cmd), n) << "command " << int(cmd);
    for (const auto& s : row.out) EXPECT_TRUE(contains(r.out, s)) << s << "\n---\n" << r.out;
    for (const auto& s : row.err) EXPECT_TRUE(contains(r.err, s)) << s << "\n---\n" << r.err;
    // Memory is compared only after a success; a run that failed leaves the device holding part of
    // the image.
    if (row.exitCode == 0) {
      EXPECT_TRUE(memoryMatches());
    }
    // An empty stderr is required only when the row expects nothing there and the load succeeded;
    // failing rows print their verdicts on stderr.
    if (row.err.empty() && row.exitCode == 0) {
      EXPECT_TRUE(r.err.empty()) << r.err;
    }
  }
}

// The first reply for sector 0 is damaged, so sector 0 goes out twice. The test checks that both
// sends were to address 0 and that the memory ends up equal to the image.
TEST_F(CliTest, TheSecondAndThirdSendsOfARetriedSectorCarryTheSameBytes) {
  sim::SimOptions o;
  o.faults.push_back(fault("fcs:sector:1"));
  startDevice(o);
  ASSERT_EQ(load().exitCode, 0);
  EXPECT_EQ(sends(kWrite, 0), 2u);
  EXPECT_TRUE(memoryMatches());
}

TEST_F(CliTest, SigintMidPassStopsTheLoad) {
  sim::SimOptions o;
  // The paced device answers like a real line, and `true` keeps real-time time-outs, so the load
  // is still in progress when the progress shows 12 %.
  o.pace = true;
  startDevice(o);
  bool sent = false;
  const ChildResult r = load(signalAtTwelvePercent(sent), true);
  ASSERT_TRUE(sent) << r.out;
  // 130 is 128 + SIGINT.
  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "СТОП от пользователя...\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Время загрузки:"));
  // No "Попытка" text: the stop must not be treated as a failed exchange and retried.
  EXPECT_FALSE(contains(r.out, "Попытка"));
  // Fewer than 8 of the 16 sector requests went out, and no end of load followed, so the device
  // was never told the load was complete.
  EXPECT_LT(count(kWrite) + count(kBlank), 8u);
  EXPECT_EQ(count(kEnd), 0u);
}

// Two different signals back to back: standard signals of one kind would merge
// while pending, two kinds are both delivered, whichever comes first.
TEST_F(CliTest, ASecondSignalOfEitherKindEndsAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // The same two signals are sent in both orders; either one may be the first seen, so the
    // status may be 128 plus either number.
    const int other = sig == SIGINT ? SIGTERM : SIGINT;
    sim::SimOptions o;
    o.pace = true;
    startDevice(o);
    bool sent = false;
    const ChildResult r = load(signalAtTwelvePercent(sent, {sig, other}), true);
    ASSERT_TRUE(sent) << r.out;
    // Not timing out is what shows that the second signal ended the run, instead of the program
    // waiting out its stop.
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exitCode == 128 + SIGINT || r.exitCode == 128 + SIGTERM) << r.exitCode << r.out << r.err;
  }
}

TEST_F(CliTest, ABusyPortStartsNoExchange) {
  startDevice();
  // The test opens the slave side itself and takes an exclusive flock with LOCK_NB, which it holds
  // for the whole run, so the program finds the port locked.
  const int holder = ::open(device_->slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const ChildResult r = load();
  ::close(holder);
  // 4 is the status for a port that cannot be used, as "port-unavailable" also ends with 4 in
  // SeveralDevicesAtOnce.
  EXPECT_EQ(r.exitCode, 4);
  // The true reason, first and alone; the window's "busy" box is not the console's.
  EXPECT_EQ(r.err, "proshivon-cli: " + device_->slavePath() + ": порт занят другой программой\n");
  EXPECT_FALSE(contains(r.out, "Занят!"));
  // No request at all: the lock is found before anything is sent.
  EXPECT_TRUE(device_->requests().empty());
}

// The file is read and checked before the port is opened: a bad file never
// reaches the device, which may erase itself on the connection parameters.
TEST_F(CliTest, ABadHexFileNeverTouchesTheDevice) {
  const std::string f = hexPath();
  const struct {
    std::string content;
    std::vector<std::string> err;
  } rows[] = {
      {":0100000012ED\n:00000001FF\n",
       {"proshivon-cli: " + f + ":1: HEX- файл поврежден!Не найден ключевой символ <CR>!\n",
        "proshivon-cli: " + f + ": строки файла заканчиваются LF, а не CR LF"}},
      {":0100000012ED\r\n:0100000012EE\r\n:00000001FF\r\n",
       {"proshivon-cli: " + f + ":2: HEX- файл поврежден! Ошибка контрольной суммы строки!\n"}},
      {"", {"proshivon-cli: " + f + ":1: Попытка чтения за пределами HEX-файла!\n"}},
  };
  for (const auto& row : rows) {
    writeHex(row.content);
    // A fresh device for each row keeps the empty-request check to that row's run.
    startDevice();
    const ChildResult r = load();
    EXPECT_EQ(r.exitCode, 3);
    for (const auto& e : row.err) EXPECT_TRUE(contains(r.err, e)) << r.err;
    EXPECT_TRUE(device_->requests().empty());
  }
  // The file is missing and the port is /dev/null; status 3 shows the file is checked first. The
  // English error text comes from the C.UTF-8 locale.
  const ChildResult missing = cli({"load", (dir_ / "nope.hex").string(), "--port", "/dev/null"});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_TRUE(contains(missing.err, "nope.hex: No such file or directory\n")) << missing.err;
}

// The system's texts come in the user's language, in UTF-8; the figures and
// the JSON keep their decimal points.
TEST_F(CliTest, SystemTextsFollowTheLocaleAndFiguresDoNot) {
  // `russianTextsMissing` returns a reason when the system lacks the Russian texts; the test is
  // skipped with that reason instead of failing.
  if (const std::string missing = test::russianTextsMissing(); !missing.empty()) GTEST_SKIP() << missing;
  locale_ = "ru_RU.UTF-8";
  // The check command opens no port, so no device is started for it.
  const ChildResult missing = cli({"check", "/nonexistent.hex"});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_EQ(missing.err, "proshivon-cli: /nonexistent.hex: Нет такого файла или каталога\n");
  const ChildResult figures = cli({"check", hexPath()});
  // The demo image takes 5.7 s at 9600 bit/s: a decimal comma would read "5,7".
  EXPECT_TRUE(contains(figures.out, "9600 бит/с: 5.7 с (")) << figures.out;
  const ChildResult json = cli({"check", hexPath(), "--json"});
  // The JSON figure has two decimals where the console line has one; both must use a point.
  EXPECT_TRUE(contains(json.out, "\"expected_seconds_9600\":5.69")) << json.out;
}

// The device disappears partway through the exchange. The program must notice the lost line at
// once (status 5 within 10 s), not run through its retries first.
TEST_F(CliTest, ADeviceThatVanishesEndsInFailureNotAHang) {
  sim::SimOptions o;
  o.faults.push_back(fault("vanish:3"));
  startDevice(o);
  const auto t0 = std::chrono::steady_clock::now();
  const ChildResult r = load();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Связь с прибором потеряна")) << r.err;  // at once, not after time-outs
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(CliTest, IdentifyPrintsTheCard) {
  sim::SimOptions o;
  o.sectorSizeLog2 = 10;
  // With 2^10 sectors and these feature bits, the card reports 1024-byte sectors and the checksum
  // kind shown below.
  o.features = 0x31;
  startDevice(o);
  const ChildResult r = cli({"identify", "--port", device_->slavePath()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Размер сектора: 1024 байт")) << r.out;
  EXPECT_TRUE(contains(r.out, "Выбранная контрольная сумма: CRC:sum\n"));
  // `identify` stops after the card: it never sends the connection parameters.
  EXPECT_EQ(count(kParams), 0u);
}

TEST_F(CliTest, RefusesOversizedSectorsBeforeAnySector) {
  sim::SimOptions o;
  // 2^11 = 2048 bytes, twice the largest sector size the program takes.
  o.sectorSizeLog2 = 11;
  startDevice(o);
  const ChildResult r = load();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "поддерживаются сектора не более 1024 байт")) << r.err;
  // The refusal comes from the card alone: neither the parameters nor any sector are sent, so a
  // device that may erase itself on the parameters is left untouched.
  EXPECT_EQ(count(kParams) + count(kWrite), 0u);
}

// Each argument list below is malformed in some way: a missing or unknown command or value, an
// empty or repeated port, conflicting port sources, a bad rate, or an option the command does not
// take. Each one must produce exit status 2 and an empty stdout.
TEST_F(CliTest, UsageErrorsExitWithTwoAndOneLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                 {"frobnicate"},
                                                                 {"load"},
                                                                 {"load", "x.hex", "--port"},
                                                                 {"load", "x.hex", "--bogus"},
                                                                 {"load", "x.hex", "--port", ""},
                                                                 {"load", "x.hex", "--simulate", "-p", "COM1"},
                                                                 {"load", "x.hex", "--progress", "sometimes"},
                                                                 {"load", "x.hex", "--simulate", "--sim-fault", "x"},
                                                                 {"load", "x.hex", "-p", "COM1", "-p", "COM1"},
                                                                 {"identify", "-p", "rfc2217://H:1,rfc2217://h:1"},
                                                                 {"load", "x.hex", "-p", "auto,COM2"},
                                                                 {"load", "x.hex", "-p", "COM1,COM2", "--save-port"},
                                                                 {"load", "x.hex", "--simulate", "0"},
                                                                 {"load", "x.hex", "--simulate", "--rate", "12345"},
                                                                 {"identify", "--simulate", "--rate", "115200"},
                                                                 {"load", "x.hex", "--simulate", "--rate", ""},
                                                                 {"load", "x.hex", "-p", "COM1,,COM2"},
                                                                 {"load", "x.hex", "-p", "COM1", "--sim-fault", "drop:any:1"},
                                                                 {"load", "x.hex", "--port", ",", "--sim-fast"},
                                                                 {"-p", "COM1"},
                                                                 {"-p", "COM1", "check", "x.hex"},
                                                                 {"-q", "ports"}}) {
    const ChildResult r = cli(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "Try 'proshivon-cli --help' for more information.\n")) << r.err;
    // Exactly two lines on stderr: the reason and the "Try ... --help" hint.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// The placeholders are replaced inside words too, so "--port=PORT", "-pPORT" and "-qpPORT" become
// the joined forms with the real slave path. HEX is replaced only when it is the whole word.
TEST_F(CliTest, OptionsInAnyOrderAndTheirEqualsForms) {
  const std::string p = "PORT";
  for (const auto& form : std::vector<std::vector<std::string>>{
           {"load", "--port=PORT", "HEX"}, {"load", "-p", "PORT", "HEX"}, {"load", "HEX", "-pPORT", "-q"},
           {"load", "--progress=none", "--port", "PORT", "--", "HEX"},
           // Before the command too, alone, run together or with a value of their own.
           {"-p", "PORT", "load", "HEX"}, {"--json", "-qpPORT", "load", "HEX"},
           {"--progress", "none", "--port=PORT", "load", "HEX", "-q"}}) {
    startDevice();
    std::vector<std::string> args;
    // `a` is a copy, so editing it leaves the form list unchanged for the next iteration.
    for (auto a : form) {
      if (auto at = a.find("PORT"); at != std::string::npos) a.replace(at, 4, device_->slavePath());
      if (a == "HEX") a = hexPath();
      args.push_back(a);
    }
    const ChildResult r = cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(memoryMatches());
  }
  // The environment names the port when --port is absent.
  startDevice();
  // Called directly instead of through `cli`, so that the port comes only from PROSHIVON_PORT and
  // no --port is added.
  const ChildResult r = test::runChild({PROSHIVON_CLI_PATH, "load", hexPath()},
                                       {"XDG_CONFIG_HOME=" + dir_.string(), "PROSHIVON_TIME_SCALE=0.25",
                                        "PROSHIVON_PORT=" + device_->slavePath()},
                                       60s);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(memoryMatches());
}

// A mistyped command is named with the one most likely meant; an option
// before the command that the command does not take is named too.
TEST_F(CliTest, AMistypedCommandSuggestsTheRightOne) {
  // Each row pairs a mistyped argument list with its reason. The whole of stderr is compared, so
  // the text must be exactly the reason plus the hint line. Names with no close match list all
  // four commands instead.
  const struct {
    std::vector<std::string> args;
    std::string why;
  } rows[] = {
      {{"lod", "fw.hex"}, "unknown command 'lod'; did you mean 'load'?"},
      {{"idnetify"}, "unknown command 'idnetify'; did you mean 'identify'?"},
      {{"Check", "fw.hex"}, "unknown command 'Check'; did you mean 'check'?"},
      {{"-q", "--port", "COM1", "port"}, "unknown command 'port'; did you mean 'ports'?"},
      {{"ident"}, "unknown command 'ident'; did you mean 'identify'?"},
      {{"frobnicate"}, "unknown command 'frobnicate'; the commands are load, identify, check and ports"},
      {{"fw.hex"}, "unknown command 'fw.hex'; the commands are load, identify, check and ports"},
      {{"--simulate", "check", "fw.hex"}, "check takes no option --simulate"},
  };
  for (const auto& row : rows) {
    const ChildResult r = cli(row.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "proshivon-cli: " + row.why + "\nTry 'proshivon-cli --help' for more information.\n");
  }
}

TEST_F(CliTest, HelpAndVersionPerSubcommand) {
  const ChildResult help = cli({"load", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(contains(help.out, "HEXFILE")) << help.out;
  EXPECT_TRUE(contains(help.out, "--sim-version")) << help.out;
  EXPECT_TRUE(contains(help.out, "Exit status:")) << help.out;
  const ChildResult version = cli({"-V"});
  EXPECT_EQ(version.exitCode, 0);
  // The version line carries the program's name, the product name in parentheses, and
  // kProgramVersion.
  EXPECT_EQ(version.out, "proshivon-cli (Прошивон КЭ-7) " + std::string(kProgramVersion) + "\n");
}

TEST_F(CliTest, AComNumberGoesThroughThePortMapAndIsRemembered) {
  startDevice();
  std::filesystem::create_directories(dir_ / "Kvarnis/ports");
  // The port map is a directory of symlinks under the config dir. com3 points at the slave, so
  // both "COM3" and "COM 3" reach the simulated device.
  std::filesystem::create_symlink(device_->slavePath(), dir_ / "Kvarnis/ports/com3");
  // Remembered only when asked to.
  const ChildResult once = cli({"identify", "--port", "COM3"});
  EXPECT_EQ(once.exitCode, 0) << once.err;
  // A plain identify with a COM number must not create the settings file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Kvarnis/proshivon-cli.conf"));
  const ChildResult r = cli({"load", hexPath(), "--port", "COM 3", "--save-port"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // A load shows the port as "COM 3" and the 9600 line rate it loaded at.
  EXPECT_TRUE(contains(r.out, "COM 3   9600\n")) << r.out;
  EXPECT_TRUE(memoryMatches());
  std::ifstream conf(dir_ / "Kvarnis/proshivon-cli.conf");
  const std::string stored((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(contains(stored, "[Settings]")) << stored;
  EXPECT_TRUE(contains(stored, "CommNum=3")) << stored;
  // Without --port, the stored number is the port.
  const ChildResult again = cli({"identify"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(contains(again.out, "COM 3   1200\n")) << again.out;
}

TEST_F(CliTest, PortsListsTheComNumbersAndTheirDevices) {
  const ChildResult r = cli({"ports"});
  EXPECT_EQ(r.exitCode, 0);
  // With no map entry for COM 10, the number still resolves to /dev/ttyS9.
  EXPECT_TRUE(contains(r.out, "COM 10  /dev/ttyS9")) << r.out;
  EXPECT_TRUE(contains(r.out, "Последовательные устройства:\n"));
}

TEST_F(CliTest, SimulateLoadsAndComparesTheMemory) {
  // --simulate without a number, before the file too: one device.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"load", hexPath(), "--simulate", "--sim-fast", "--sim-sector-log2", "9"},
           {"load", "--simulate", hexPath(), "--sim-fast"},
           {"--simulate", "--sim-fast", "load", hexPath()}}) {
    // Each form loads one simulated device. The verdict compares its memory with the image over
    // 0x00000..0x00FFF, the 4096 bytes the demo image spans.
    const ChildResult r = cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Память устройства совпадает с образом (0x00000..0x00FFF).\n")) << r.out;
  }
}

// --sim-version is the simulated card's version, and its errors name it.
TEST_F(CliTest, SimVersionIsTheSimulatedCards) {
  const ChildResult r = cli({"identify", "--simulate", "--sim-fast", "--sim-version", "2.1.0.3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Внутрикристальный загрузчик: 0201.00.03\n")) << r.out;
  // "2.1" has only two parts, so it is a usage error (status 2) that names the option.
  const ChildResult bad = cli({"identify", "--simulate", "--sim-version", "2.1"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(contains(bad.err, "proshivon-cli: --sim-version wants A.B.C.D\n")) << bad.err;
}

// The dropped second write is counted as one time-out retry, and the 0xF3 on the fourth as one
// negative retry. sectors_written stays 15, because it counts sectors, not requests. With --json
// the human texts go to stderr and stdout holds only the report.
TEST_F(CliTest, JsonReportAndLogLine) {
  sim::SimOptions o;
  o.faults.push_back(fault("drop:sector:2"));
  o.faults.push_back(fault("status:sector:4:0xF3"));
  startDevice(o);
  const std::string log = (dir_ / "station.jsonl").string();
  const ChildResult r = cli({"load", hexPath(), "--port", device_->slavePath(), "--json", "--log", log});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Успешно завершена...")) << r.err;  // the human texts moved to stderr
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["outcome"], "success");
  EXPECT_EQ(report["exit_status"], 0);
  EXPECT_EQ(report["device"], device_->slavePath());
  EXPECT_EQ(report["loader_version"], "0102.00.07");
  EXPECT_EQ(report["sector_size"], 256);
  EXPECT_EQ(report["checksum_kind"], "CRC:16");
  EXPECT_EQ(report["sectors_written"], 15);
  EXPECT_EQ(report["sectors_blank"], 1);
  EXPECT_EQ(report["bytes"], 4096);
  EXPECT_EQ(report["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(report["retries"]["timeouts"], 1);
  EXPECT_EQ(report["retries"]["negative"], 1);

  // A second run that fails appends a second line.
  startDevice([] {
    // The second device refuses the parameters, so this run fails at the parameters step.
    sim::SimOptions f;
    f.faults.push_back(fault("status:params:1:0xF1"));
    return f;
  }());
  // With --log and a file that already holds one line, the new report is appended, not written
  // over it.
  const ChildResult failed = cli({"load", hexPath(), "--port", device_->slavePath(), "--log", log, "-q"});
  EXPECT_EQ(failed.exitCode, 1);
  std::ifstream in(log);
  std::vector<nlohmann::json> lines;
  // Each line of the log must be a complete JSON object on its own.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["outcome"], "success");
  EXPECT_EQ(lines[0]["sha256"], report["sha256"]);
  EXPECT_EQ(lines[1]["outcome"], "refused");
  EXPECT_EQ(lines[1]["exit_status"], 1);
  EXPECT_EQ(lines[1]["failure"]["step"], "parameters");
  EXPECT_EQ(lines[1]["failure"]["status"], 0xF1);
  EXPECT_EQ(lines[1]["schema"], 1);
}

// A failure says where: the refused sector, its address, the device's status
// and the attempts, in the JSON as on the verdict line; the report carries its
// schema, the program's version and the file's absolute path.
TEST_F(CliTest, AFailureSaysWhere) {
  sim::SimOptions o;
  // Every write from the third request on is refused with 0xF3. The last request the device saw
  // names the sector that was given up, so the test reads the expected sector from the device
  // instead of fixing it in advance.
  o.faults.push_back(fault("status:sector:3-99:0xF3"));
  startDevice(o);
  const ChildResult r = cli({"load", hexPath(), "--port", device_->slavePath(), "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  const auto requests = device_->requests();
  ASSERT_FALSE(requests.empty());
  const std::uint16_t refused = requests.back().address;
  EXPECT_EQ(report["failure"]["step"], "sectors");
  EXPECT_EQ(report["failure"]["sector"], refused);
  // Sectors are 256 bytes here, so the byte address is the sector number × 256. For sector 2 that
  // is 512, printed as 0x00200 by %05X below.
  EXPECT_EQ(report["failure"]["address"], refused * 256);
  // 243 is 0xF3 in decimal.
  EXPECT_EQ(report["failure"]["status"], 243);
  EXPECT_EQ(report["failure"]["attempts"], 5);
  EXPECT_EQ(report["failure_text"], "Загрузка сектора: Сбой при записи пакета");
  EXPECT_EQ(report["schema"], 1);
  EXPECT_EQ(report["version"], kProgramVersion);
  EXPECT_TRUE(std::filesystem::path(report["file"].get<std::string>()).is_absolute()) << report["file"];
  EXPECT_TRUE(contains(r.err, format("Загрузка сектора: Сбой при записи пакета — sector %u (0x%05X), device status "
                                     "0xF3, 5 attempts\n",
                                     refused, refused * 256)))
      << r.err;

  // Success: no failure to place.
  startDevice();
  // A new default device, so this run succeeds.
  const auto ok = nlohmann::json::parse(cli({"load", hexPath(), "--port", device_->slavePath(), "--json"}).out);
  EXPECT_TRUE(ok["failure"].is_null());
  EXPECT_EQ(ok["failure_text"], "");
}

// ports --json: the port map and the serial devices, as `ports` lists them.
TEST_F(CliTest, PortsAsJson) {
  const ChildResult r = cli({"ports", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto ports = nlohmann::json::parse(r.out);
  EXPECT_EQ(ports["schema"], 1);
  // The numbered list holds exactly 10 entries; index 2 is COM 3, so entries are in COM-number
  // order from 1.
  ASSERT_EQ(ports["numbered"].size(), 10u);
  EXPECT_EQ(ports["numbered"][2]["com"], 3);
  EXPECT_TRUE(ports["numbered"][2]["device"].is_string());
  EXPECT_TRUE(ports["devices"].is_array());
  for (const auto& d : ports["devices"]) EXPECT_TRUE(d["path"].is_string());
}

TEST_F(CliTest, TheTraceNamesEveryRequestAndReply) {
  sim::SimOptions o;
  // The first reply for the third sector request is damaged, which adds one resend and one
  // rejection event to the trace.
  o.faults.push_back(fault("fcs:sector:3"));
  startDevice(o);
  const std::string trace = (dir_ / "load.trace").string();
  const ChildResult r = cli({"load", hexPath(), "-p", device_->slavePath(), "--trace", trace});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto countOf = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return contains(l, part); });
  };
  // One line per frame each way: every request the device saw, every reply it sent.
  const auto frames = [&](const char* direction) {
    return countOf(std::string(" ") + direction + " 1200  ") + countOf(std::string(" ") + direction + " 9600  ");
  };
  // Every request the device saw appears once, including the resend.
  EXPECT_EQ(frames(">"), static_cast<long>(device_->requests().size()));
  // Every request got a reply line, the damaged one included.
  EXPECT_EQ(frames("<"), static_cast<long>(device_->requests().size()));
  EXPECT_EQ(countOf("damaged"), 2);  // the frame, and the event of its rejection
  // The switch to 9600 after the parameters appears in the trace at least once.
  EXPECT_GE(countOf("rate 9600"), 1);
}

TEST_F(CliTest, AFasterRateIfTheDeviceTakesItElse9600) {
  // Taken: everything after the parameters goes at the faster rate.
  startDevice();
  ChildResult r = cli({"load", hexPath(), "-p", device_->slavePath(), "--rate", "115200"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(memoryMatches());
  EXPECT_TRUE(contains(r.out, device_->slavePath() + "   115200\n")) << r.out;
  bool agreed = false;
  // `agreed` is set only after the check, so the parameters request itself, which goes at the
  // earlier rate, is not required to be at 115200.
  for (const auto& q : device_->requests()) {
    if (agreed) {
      EXPECT_EQ(q.baud, 115200u) << int(q.command);
    }
    agreed = agreed || q.command == kParams;
  }

  // Refused: asked once more for 9600 and said on stdout, in the report and the trace.
  sim::SimOptions slow;
  // A device that accepts no rate above 9600; the load must still succeed, asking once more at
  // 9600.
  slow.maxRate = 9600;
  startDevice(slow);
  r = cli({"load", hexPath(), "-p", device_->slavePath(), "--rate", "115200"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Устройство не приняло скорость 115200 бит/с: загрузка идёт на 9600 бит/с\n")) << r.out;
  EXPECT_TRUE(memoryMatches());
  startDevice(slow);
  const std::string trace = (dir_ / "rate.trace").string();
  // The same refusal is run again with --json and --trace to read its report fields and its trace
  // line.
  r = cli({"load", hexPath(), "-p", device_->slavePath(), "--rate", "115200", "--json", "--trace", trace});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["rate_asked"], 115200);
  EXPECT_EQ(report["rate_refused"], true);
  EXPECT_EQ(report["line_rate"], 9600);
  std::stringstream traced;
  traced << std::ifstream(trace).rdbuf();
  EXPECT_TRUE(contains(traced.str(), "rate 115200 refused by the device, falling back to 9600")) << traced.str();

  // Taken, then silence at that rate: the described failure, and a hint
  // unless sectors went through at that rate before the silence.
  for (const char* spec : {"drop:sector:*", "drop:sector:3-99"}) {
    // "drop:sector:*" leaves no sector answered at 57600, so the hint to lower --rate is expected.
    // With "3-99" two sectors went through at that rate first, so no hint.
    sim::SimOptions silent;
    silent.faults.push_back(fault(spec));
    startDevice(silent);
    r = cli({"load", hexPath(), "-p", device_->slavePath(), "--rate", "57600"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(contains(r.err, "Прибор не отвечает!")) << r.err;
    // Both runs must fail with status 5.
    EXPECT_EQ(contains(r.err, "попробуйте меньшую --rate"), std::string(spec) == "drop:sector:*") << r.err;
  }
}

// Four devices at once, in the order given: two good, one that refuses a
// sector, one that vanishes. The others are not disturbed.
TEST_F(CliTest, SeveralDevicesAtOnce) {
  // The four devices are given in four ways — -p, a comma list in --port, and -p again — plus a
  // path that does not exist. That makes five ports, with reports in this order.
  std::vector<std::unique_ptr<sim::SimDevice>> devices;
  // An empty spec means a device with no faults; `*spec` tests for the empty string.
  for (const char* spec : {"", "status:sector:2:0xF2", "vanish:3", ""}) {
    sim::SimOptions o;
    if (*spec) o.faults.push_back(fault(spec));
    devices.push_back(std::make_unique<sim::SimDevice>(o));
    std::string error;
    ASSERT_TRUE(devices.back()->start(error)) << error;
  }
  const std::string trace = (dir_ / "gang.trace").string();
  const std::string missing = (dir_ / "ttyGone").string();
  const ChildResult r = cli({"load", hexPath(), "-p", devices[0]->slavePath(), "--port",
                             devices[1]->slavePath() + "," + devices[2]->slavePath(), "-p", devices[3]->slavePath(),
                             "-p", missing, "--json", "--trace", trace});
  // The first failure in the order given: the refused sector, not the lost line.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const auto reports = nlohmann::json::parse(r.out);
  ASSERT_EQ(reports.size(), 5u);
  // The outcome per port, in the order the ports were given.
  const char* outcomes[] = {"success", "refused", "line-lost", "success", "port-unavailable"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i]["port"], i < 4 ? devices[i]->slavePath() : missing);
    EXPECT_EQ(reports[i]["outcome"], outcomes[i]);
    // Each port writes its own trace, suffixed .1 to .5 in that order.
    EXPECT_TRUE(std::filesystem::exists(trace + "." + std::to_string(i + 1)));
  }
  EXPECT_EQ(reports[1]["exit_status"], 1);
  EXPECT_EQ(reports[2]["exit_status"], 5);
  EXPECT_EQ(reports[4]["exit_status"], 4);
  // Each failure says what went wrong, not only that it did.
  EXPECT_EQ(reports[1]["failure_text"],
            "Загрузка сектора: Попытка записи в недоступную или несуществующую область памяти!");
  // "status:sector:2:0xF2" refuses the second write, sector 1. That is address 256 with status 242
  // (0xF2), and there is no retry.
  EXPECT_EQ(reports[1]["failure"],
            nlohmann::json::parse(R"({"step":"sectors","sector":1,"address":256,"status":242,"attempts":1})"));
  EXPECT_TRUE(contains(reports[4]["failure_text"], "нет такого устройства")) << reports[4]["failure_text"];
  EXPECT_EQ(reports[4]["failure"]["step"], "identify");
  EXPECT_TRUE(reports[4]["failure"]["sector"].is_null());
  EXPECT_EQ(devices[0]->memory(), image_);
  EXPECT_EQ(devices[3]->memory(), image_);
  // Each port's lines carry its name; the summary has a row per port.
  EXPECT_TRUE(contains(r.err, devices[1]->slavePath() + ": Загрузка сектора: Попытка записи")) << r.err;
  EXPECT_TRUE(contains(r.err, "Порт")) << r.err;
  // The summary starts at the last "Порт" on stderr: a header and one row per port. With five rows
  // and the header, each ending in a newline, there are 6 newlines.
  const std::string summary = r.err.substr(r.err.rfind("Порт"));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(contains(summary, "\n" + devices[i]->slavePath())) << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 6) << summary;
  EXPECT_TRUE(contains(summary, "line-lost")) << summary;

  // Several simulated devices, each compared with the image.
  const ChildResult sim = cli({"load", hexPath(), "--simulate", "3", "--sim-fast", "--progress", "none"});
  EXPECT_EQ(sim.exitCode, 0) << sim.err;
  std::size_t matched = 0;
  // Counts non-overlapping occurrences; `++at` moves past each match before searching again.
  for (std::size_t at = 0; (at = sim.out.find("Память устройства совпадает с образом", at)) != std::string::npos; ++at)
    ++matched;
  EXPECT_EQ(matched, 3u) << sim.out;
  // Quiet: a verdict per port and nothing else.
  const ChildResult quiet = cli({"load", hexPath(), "--simulate", "3", "--sim-fast", "-q"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  // Quiet with three simulated ports leaves exactly three lines, one verdict per port.
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 3) << quiet.out;
}

// A stop that is there before any port has started (pending from a launcher
// that blocked it): starting the later ports must not wipe it out.
TEST_F(CliTest, ASignalAtTheVeryStartStopsEveryPort) {
  // perl blocks SIGTERM, sends it to itself so it stays pending, and execs the program with the
  // mask and the pending signal kept. The program therefore starts with a stop already waiting,
  // and all 8 simulated ports must report it.
  const ChildResult r = test::runChild(
      {"/usr/bin/perl", "-MPOSIX", "-e",
       "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)); kill 'TERM', $$; exec @ARGV or die", PROSHIVON_CLI_PATH,
       "load", hexPath(), "--simulate", "8", "--progress", "none"},
      {"XDG_CONFIG_HOME=" + dir_.string()}, 60s);
  // 143 is 128 + SIGTERM.
  EXPECT_EQ(r.exitCode, 143) << r.out << r.err;
  ASSERT_NE(r.out.rfind("Порт"), std::string::npos) << r.out;
  const std::string summary = r.out.substr(r.out.rfind("Порт"));
  std::size_t stopped = 0;
  // Counts " stopped " in the summary only, one per port row.
  for (std::size_t at = 0; (at = summary.find(" stopped ", at)) != std::string::npos; ++at) ++stopped;
  EXPECT_EQ(stopped, 8u) << summary;
}

TEST_F(CliTest, ASignalStopsEveryPort) {
  std::vector<std::unique_ptr<sim::SimDevice>> devices;
  for (int i = 0; i < 2; ++i) {
    sim::SimOptions o;
    o.pace = true;
    devices.push_back(std::make_unique<sim::SimDevice>(o));
    std::string error;
    ASSERT_TRUE(devices.back()->start(error)) << error;
  }
  bool sent = false;
  // Both ports go in one comma list. The signal is sent once, when the combined output first shows
  // 12 %.
  const ChildResult r = cli({"load", hexPath(), "-p", devices[0]->slavePath() + "," + devices[1]->slavePath()},
                            signalAtTwelvePercent(sent), true);
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
  for (const auto& d : devices) {
    const auto requests = d->requests();
    // Neither device received an end of load.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& q) { return q.command == kEnd; }), 0);
    EXPECT_TRUE(contains(r.out, d->slavePath() + ": СТОП от пользователя...\n")) << r.out;
  }
}

TEST_F(CliTest, APipeClosedEarlyDoesNotStopTheLoad) {
  sim::SimOptions o;
  startDevice(o);
  // head exits after two lines, so later writes to the pipe find no reader. ${PIPESTATUS[0]} is
  // the program's own status, not head's. The load must still finish with 0 and send its end of
  // load.
  const std::string script = std::string("\"") + PROSHIVON_CLI_PATH + "\" load \"" + hexPath() + "\" --port \"" +
                             device_->slavePath() + "\" | head -n 2 >/dev/null; echo \"status ${PIPESTATUS[0]}\"";
  const ChildResult r =
      test::runChild({"/bin/bash", "-c", script}, {"XDG_CONFIG_HOME=" + dir_.string(), "PROSHIVON_TIME_SCALE=0.25"},
                     60s);
  EXPECT_EQ(r.out, "status 0\n") << r.err;
  EXPECT_TRUE(memoryMatches());
  EXPECT_EQ(count(kEnd), 1u);
}

TEST_F(CliTest, CheckShowsWhatALoadWouldSend) {
  const ChildResult r = cli({"check", hexPath()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Используемая область: 0x00000..0x00FFF\n")) << r.out;
  // With 256-byte sectors the 4096-byte image makes 16 sectors, one of them the blank run.
  EXPECT_TRUE(contains(r.out, "Секторов по 256 байт: 16 (из них пустых: 1)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Размер образа: 4096 байт\n"));
  EXPECT_TRUE(contains(r.out, "SHA-256: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "Ожидаемое время загрузки при 9600 бит/с: ")) << r.out;
  // At 1024 bytes the image makes 4 sectors. The 256-byte blank run fills only a quarter of one,
  // so none is blank.
  const ChildResult big = cli({"check", hexPath(), "--sector-size=1024", "--json"});
  const auto report = nlohmann::json::parse(big.out);
  EXPECT_EQ(report["sectors"], 4);
  EXPECT_EQ(report["blank_sectors"], 0);
  // A checksum of 0xEE where 0xED is right is still status 3 for check, as for load.
  writeHex(":0100000012EE\r\n:00000001FF\r\n");
  EXPECT_EQ(cli({"check", hexPath()}).exitCode, 3);
}

// A file that is no Intel HEX is refused with what it looks like and how to
// convert it.
TEST_F(CliTest, AFileThatIsNoHexSaysWhatItLooksLike) {
  const struct {
    std::string contents, said;
  } cases[] = {
      {"", "fw.hex: файл пуст"},
      {std::string("\x7f" "ELF\x02\x01\x01\0", 8), "fw.hex: это файл ELF (программа из компилятора), а не Intel HEX; "
                                                "преобразуйте его, например: objcopy -O ihex FILE OUT.hex"},
      {"S00F000068656C6C6F202020202000003C\r\n", "fw.hex: это файл S-record (Motorola)"},
      {std::string("\x12\x34\0\x56", 4), "fw.hex: похоже на двоичный образ памяти"},
  };
  // Each case rewrites fw.hex and runs check only, so no device is needed.
  for (const auto& c : cases) {
    writeHex(c.contents);
    const ChildResult r = cli({"check", hexPath()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(contains(r.err, c.said)) << r.err;
  }
}

// Two records that set the same byte load as they stand, the later one
// winning, but check and a load both say where they overlap.
TEST_F(CliTest, OverlappingRecordsAreLoadedWithAWarning) {
  writeHex(":020010000102EB\r\n:0100200033AC\r\n:020011000A0BD8\r\n:00000001FF\r\n");
  const std::string warning = "fw.hex:3: предупреждение: байт 0x00011 задан дважды, строкой 1 и строкой 3";
  const ChildResult checked = cli({"check", hexPath()});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_TRUE(contains(checked.err, warning)) << checked.err;
  const auto report = nlohmann::json::parse(cli({"check", hexPath(), "--json"}).out);
  // The overlap is reported with the address and both line numbers.
  EXPECT_EQ(report["overlap"], (nlohmann::json{{"address", 0x11}, {"first_line", 1}, {"second_line", 3}}));

  startDevice();
  const ChildResult loaded = load();
  EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_TRUE(contains(loaded.err, warning)) << loaded.err;
  const auto memory = device_->memory();
  // 0x10 keeps record 1's value, 0x11 takes record 3's 0A over record 1's 02, and 0x12 has only
  // record 3's 0B.
  EXPECT_EQ(memory[0x10], 0x01);
  EXPECT_EQ(memory[0x11], 0x0A);
  EXPECT_EQ(memory[0x12], 0x0B);

  // fw.hex is rewritten from the demo image, which has no overlapping records, so "overlap" is
  // null.
  writeHex(test::hexText(image_));
  EXPECT_EQ(nlohmann::json::parse(cli({"check", hexPath(), "--json"}).out)["overlap"], nullptr);
}

// Each -p takes one port: a second word after it is a slip, and nothing may
// reach either device. An empty port, given or in the environment, is no port.
TEST_F(CliTest, AStrayWordOrAnEmptyPortReachesNoDevice) {
  startDevice();
  // A second device, held on the stack, so the two slave paths can be given together.
  sim::SimDevice other{sim::SimOptions{}};
  std::string error;
  ASSERT_TRUE(other.start(error)) << error;
  const std::string a = device_->slavePath(), b = other.slavePath();
  // In the first three lists `b` follows a port that already has its value, so it is a stray word.
  // In the last two an empty --port= or --trace= value is itself the error. Every list must end in
  // status 2.
  for (const auto& args : std::vector<std::vector<std::string>>{{"load", hexPath(), "-p", a, b},
                                                                 {"load", "-p", a, b, hexPath()},
                                                                 {"identify", "--port", a, b},
                                                                 {"load", "--port=", hexPath(), "-p", a},
                                                                 {"identify", "--trace=", "-p", a}}) {
    const ChildResult r = cli(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "Try 'proshivon-cli --help'")) << r.err;
  }
  // PROSHIVON_PORT is set but empty, which is an error in itself, not a fallback to another port
  // source.
  const ChildResult empty = test::runChild({PROSHIVON_CLI_PATH, "identify"},
                                           {"XDG_CONFIG_HOME=" + dir_.string(), "PROSHIVON_PORT="}, 60s);
  EXPECT_EQ(empty.exitCode, 2) << empty.err;
  EXPECT_TRUE(contains(empty.err, "PROSHIVON_PORT: an empty port name")) << empty.err;
  // Neither device received a single request from any of these runs.
  EXPECT_TRUE(device_->requests().empty());
  EXPECT_TRUE(other.requests().empty());
  // Repeated, both are loaded.
  const ChildResult both = cli({"load", "-p", a, hexPath(), "--port", b, "-q"});
  // -p and --port repeated with one port each: both devices are loaded.
  EXPECT_EQ(both.exitCode, 0) << both.out << both.err;
  EXPECT_TRUE(memoryMatches());
  EXPECT_EQ(other.memory(), image_);
}

// With no port given, none in the environment and none remembered, only a
// single USB serial adapter would do; this machine has none, so it is a usage
// error that lists what it found, and no port is opened.
TEST_F(CliTest, NoPortChosenIsAUsageErrorWithoutASingleUsbAdapter) {
  // With a USB serial adapter present, the automatic choice could pick it, so the test is skipped.
  const std::vector<SerialDevice> present = discoverSerialDevices().items;
  if (std::any_of(present.begin(), present.end(), [](const auto& d) { return d.onUsb(); }))
    GTEST_SKIP() << "a USB serial adapter is present";
  // env -u removes PROSHIVON_PORT before the program starts, and the fresh config dir holds no
  // remembered number.
  const ChildResult r = test::runChild({"/usr/bin/env", "-u", "PROSHIVON_PORT", PROSHIVON_CLI_PATH, "identify"},
                                       {"XDG_CONFIG_HOME=" + dir_.string()}, 60s);
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "no port given (--port, PROSHIVON_PORT or a remembered COM number)")) << r.err;
  EXPECT_TRUE(contains(r.err, "Try 'proshivon-cli --help'")) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// A FIFO with no reader is refused at once, whichever side file it is; the
// program never waits in its open. A FIFO with a reader takes the text.
TEST_F(CliTest, SideFilesThatAreFifosNeverHoldTheProgram) {
  const std::string fifo = (dir_ / "fifo").string();
  // No process opens the FIFO for reading in the first part, so a non-blocking open for writing
  // fails with ENXIO, whose text appears below.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string said;
  } rows[] = {{{"--trace", fifo}, 2, "у канала (FIFO) нет читателя"},
              {{"--log", fifo}, 0, "у канала (FIFO) нет читателя"},
              // The simulated device speaks for itself, in English.
              {{"--simulate", "--sim-fast", "--sim-dump", fifo}, 0, "(a FIFO without a reader"}};
  for (const auto& row : rows) {
    // The second-to-last argument names the option being tried.
    SCOPED_TRACE(row.args[row.args.size() - 2]);
    std::vector<std::string> args = {PROSHIVON_CLI_PATH, "load", hexPath(), "-q"};
    // The --simulate row needs no device; the others are given the slave path.
    if (row.args[0] != "--simulate") {
      startDevice();
      args.insert(args.end(), {"-p", device_->slavePath()});
    }
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The 20 s limit catches a program that blocks opening the FIFO.
    const ChildResult r =
        test::runChild(args, {"XDG_CONFIG_HOME=" + dir_.string(), "PROSHIVON_TIME_SCALE=0.25"}, 20s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, row.status) << r.out << r.err;
    // A trace that cannot be opened ends in status 2. The log and the simulated dump leave the
    // status at 0, since the load itself succeeded.
    EXPECT_TRUE(contains(r.err, fifo + ": No such device or address")) << r.err;
    EXPECT_TRUE(contains(r.err, row.said)) << r.err;
  }
  // A live viewer: the reader is there before the program starts.
  startDevice();
  // The reader is opened, non-blocking, before the program runs, so the program's open for writing
  // finds a reader. The data waits in the FIFO until it is read after the run.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const ChildResult r = cli({"identify", "-p", device_->slavePath(), "--trace", fifo, "-q"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  char buf[4096];
  // One read is taken, and the start of the trace must be in it.
  const auto n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(contains(std::string(buf, static_cast<std::size_t>(n)), " trace, started ")) << std::string(buf, n);
}

// SIGHUP (the terminal or the session closed) is a stop like the others: the
// stop's texts, 128 + 1, and the log line.
TEST_F(CliTest, SighupStopsTheLoadWithAReport) {
  sim::SimOptions o;
  o.pace = true;
  startDevice(o);
  const std::string log = (dir_ / "station.jsonl").string();
  bool sent = false;
  const ChildResult r = cli({"load", hexPath(), "--port", device_->slavePath(), "--log", log},
                            signalAtTwelvePercent(sent, {SIGHUP}), true);
  ASSERT_TRUE(sent) << r.out;
  // 129 is 128 + SIGHUP.
  EXPECT_EQ(r.exitCode, 129) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "СТОП от пользователя...\n")) << r.out;
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto logged = nlohmann::json::parse(line);
  // The log line is written for a stop too, with outcome "stopped" and the same status.
  EXPECT_EQ(logged["outcome"], "stopped");
  EXPECT_EQ(logged["exit_status"], 129);
  EXPECT_EQ(count(kEnd), 0u);
}

// The handlers are in place first thing, before the settings and the file
// are read: a stop then still ends in the report. The settings file is a FIFO
// here, which holds the program in its open until the test writes it.
TEST_F(CliTest, AStopBeforeTheRunsEndsInAReport) {
  const std::string conf = (dir_ / "Kvarnis/proshivon-cli.conf").string();
  std::filesystem::create_directories(dir_ / "Kvarnis");
  // The settings file is a FIFO. The program's open of it blocks until a writer appears, which
  // holds the program at that point until the test writes.
  ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
  int outPipe[2];
  // With O_CLOEXEC the pipe's own descriptors close at exec; only the dup2 copies on 1 and 2 stay
  // open in the program.
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  // In the child: stdout and stderr go to the pipe, the config dir is set, and the program is
  // started on a simulated load.
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(outPipe[1], 2);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    const std::string hex = hexPath();
    ::execl(PROSHIVON_CLI_PATH, PROSHIVON_CLI_PATH, "load", hex.c_str(), "--simulate", "--sim-fast", "--progress",
            "none", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit avoids running the test process's exit handlers in the
    // child.
    _exit(127);
  }
  ::close(outPipe[1]);
  // Waits until it reads the settings, its SIGINT handler in place by then.
  int writer = -1;
  // Polls until the program catches SIGINT and has opened the FIFO for reading, or for 10 s.
  bool caught = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // SigCgt is the hex mask of signals with a handler; bit SIGINT-1 is set once the SIGINT
    // handler is installed.
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1));
    // Tried only once the handler is in place; the non-blocking open fails with ENXIO until the
    // program opens the FIFO to read it.
    if (caught) writer = ::open(conf.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the program opens it
    if (writer < 0) std::this_thread::sleep_for(1ms);
  }
  // SIGINT arrives while the program is still reading its settings; then the write lets that read
  // finish. If the deadline passed instead, the program is killed so the test does not hang.
  if (writer >= 0) {
    ::kill(pid, SIGINT);
    [[maybe_unused]] auto n = ::write(writer, "[Settings]\n", 11);
    ::close(writer);
  } else {
    ::kill(pid, SIGKILL);
  }
  std::string out;
  char buf[4096];
  // Reads until EOF, which comes only when the program exits, because the parent closed its own
  // write end.
  for (ssize_t n; (n = ::read(outPipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(outPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Asserted after reaping the child, so a failure here leaves no running process behind.
  ASSERT_GE(writer, 0) << "no SIGINT handler while the settings are read";
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 130) << out;
  EXPECT_TRUE(contains(out, "stopped") || contains(out, "СТОП от пользователя")) << out;
}

// What was asked for besides the load and could not be done is said on
// stderr; the status stays the device's.
TEST_F(CliTest, ALostSideFileOrPortNumberIsSaid) {
  startDevice();
  // Writes to /dev/full fail with ENOSPC. The trace is incomplete and this is said on stderr, but
  // the status stays the device's 0.
  const ChildResult full = cli({"identify", "-p", device_->slavePath(), "--trace", "/dev/full"});
  EXPECT_EQ(full.exitCode, 0) << full.err;
  EXPECT_TRUE(contains(full.err, "/dev/full: трассировка записана не полностью")) << full.err;

  // A slave path is not a COM number, so there is nothing to remember; identify still succeeds.
  const ChildResult path = cli({"identify", "-p", device_->slavePath(), "--save-port"});
  EXPECT_EQ(path.exitCode, 0) << path.err;
  EXPECT_TRUE(contains(path.err, "--save-port: " + device_->slavePath() + " — не номер COM-порта")) << path.err;

  // The settings file is a directory: the number cannot be kept.
  std::filesystem::create_directories(dir_ / "Kvarnis/ports");
  std::filesystem::create_symlink(device_->slavePath(), dir_ / "Kvarnis/ports/com3");
  // A directory where the settings file should be makes the save fail; the reason follows the text
  // checked below.
  std::filesystem::create_directories(dir_ / "Kvarnis/proshivon-cli.conf");
  const ChildResult unsaved = cli({"identify", "-p", "COM3", "--save-port"});
  EXPECT_EQ(unsaved.exitCode, 0) << unsaved.err;
  EXPECT_TRUE(contains(unsaved.err, "--save-port: номер порта не сохранён: ")) << unsaved.err;
}

// The card's sector-size exponent as it said it, however large; the size in
// bytes where it fits in 64 bits.
TEST_F(CliTest, TheJsonSectorSizeNeverOverflows) {
  // The sector size in bytes is 2 to the power of the card's exponent when that fits in 64 bits:
  // 2^63 = 9223372036854775808 still fits, while 2^64 and 2^255 give null. The exponent itself is
  // always reported as given.
  const struct {
    std::uint8_t log2;
    nlohmann::json size;
  } rows[] = {{8, 256}, {31, 2147483648ull}, {33, 8589934592ull}, {63, 9223372036854775808ull}, {64, nullptr},
              {255, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.log2));
    sim::SimOptions o;
    o.sectorSizeLog2 = row.log2;
    startDevice(o);
    const ChildResult r = cli({"identify", "-p", device_->slavePath(), "--json"});
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["sector_size"], row.size) << r.out;
    EXPECT_EQ(report["sector_size_log2"], row.log2);
  }
}

TEST_F(CliTest, IdentifyPrintsTheCardEvenWhenQuiet) {
  startDevice();
  // -q does not silence the card, and its sector size shows both the bytes and the power of two.
  const ChildResult r = cli({"identify", "-p", device_->slavePath(), "-q"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Размер сектора: 256 байт (2^8)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Выбранная контрольная сумма: ")) << r.out;
  const ChildResult help = cli({"identify", "--help"});
  EXPECT_FALSE(contains(help.out, "load at once")) << help.out;
  // The identify help lists 129, the status a SIGHUP stop ends with.
  EXPECT_TRUE(contains(help.out, "129")) << help.out;
}
