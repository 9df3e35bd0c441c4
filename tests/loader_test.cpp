// The loader's own rules, in process against the simulated device: time-outs,
// progress and address texts, the verdict texts, the stop, one worker at a time.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "frame/protocol_codes.h"
#include "link/event.h"
#include "link/serial_port.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/messages.h"
#include "loader/packet_set.h"
#include "loader/port_reporter.h"
#include "loader/settings_store.h"
#include "loader/timeouts.h"
#include "loader/transaction.h"
#include "sim/sim_device.h"
#include "support/hex_builder.h"
#include "support/recording_display.h"

using namespace proshivon;
using namespace std::chrono_literals;

TEST(Timeouts, FollowTheRequestLengthAndTheRate) {
  const Timing real;
  EXPECT_EQ(replyTimeout(LoadStep::Identify, 7, 1200, real), 1000ms);
  EXPECT_EQ(replyTimeout(LoadStep::WriteSectors, 263, 9600, real), 1000ms);
  EXPECT_EQ(replyTimeout(LoadStep::WriteSectors, 1031, 9600, real), 2362ms);
  EXPECT_EQ(replyTimeout(LoadStep::EndLoad, 7, 9600, real), 5000ms);
  EXPECT_EQ(replyTimeout(LoadStep::EndLoad, 7, 9600, Timing{0.1}), 500ms);
}

namespace {

// The simulated device with these faults (sim::parseFault's specs).
sim::SimOptions withFaults(std::initializer_list<const char*> specs) {
  sim::SimOptions o;
  for (const char* spec : specs) {
    sim::Fault f;
    std::string error;
    if (!sim::parseFault(spec, f, error)) ADD_FAILURE() << spec << ": " << error;
    o.faults.push_back(f);
  }
  return o;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "proshivon_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".hex";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Loads `image` into a fresh simulated device; returns the verdict.
  LoadResult load(const std::vector<std::uint8_t>& image, sim::SimOptions options = {}, bool stopFirst = false,
                  const std::string& devicePath = "") {
    std::ofstream(path_, std::ios::binary) << test::hexText(image);
    device_ = std::make_unique<sim::SimDevice>(options);
    std::string error;
    EXPECT_TRUE(device_->start(error)) << error;
    port_.setListener(&reporter_);
    state_.hexFilePath = path_;
    LoadController controller(state_, port_, display_, Timing{timeScale_}, &settings_);
    controller.setPortPath(devicePath.empty() ? device_->slavePath() : devicePath);
    if (rate_) controller.setWorkingRate(rate_);
    controller_ = &controller;
    display_.secondPress.reset();
    // The run waits at its start for the second press, so that a run failing
    // at once cannot be over before it.
    display_.holdForSecondPress = devicePath.empty();
    if (stopFirst) controller.requestStop();
    EXPECT_TRUE(controller.start());
    // A second press starts no second worker (a run that fails on the spot
    // may be over already).
    if (devicePath.empty()) {
      EXPECT_FALSE(controller.start());
    }
    display_.secondPress.set();
    EXPECT_TRUE(controller.waitFinished(60s));
    display_.holdForSecondPress = false;
    controller_ = nullptr;
    port_.close();
    port_.setListener(nullptr);
    return controller.lastResult();
  }

  std::size_t requests(std::uint8_t command) const {
    std::size_t n = 0;
    for (const auto& r : device_->requests()) n += r.command == command;
    return n;
  }
  bool saidAttempt() {
    for (const auto& s : display_.statusCopy())
      if (s.rfind("Попытка", 0) == 0) return true;
    return false;
  }

  // Holds the run at its start (the commands disabled) until the test has
  // pressed the button a second time: the run is then still in progress, even
  // one that fails at once, and the second press must start nothing. Presses
  // STOP, when asked, the moment the identification has shown the loader
  // version.
  struct StoppingDisplay : test::RecordingDisplay {
    LoadController** controller = nullptr;
    Event secondPress{Event::Reset::Manual};
    std::function<void()> onBox;  // runs while the box is "shown"
    void messageBox(const std::string& t, const std::string& c, IconKind i) override {
      RecordingDisplay::messageBox(t, c, i);
      if (onBox) onBox();
    }
    void enableCommands(bool enabled) override {
      RecordingDisplay::enableCommands(enabled);
      if (!enabled && holdForSecondPress) {
        EXPECT_TRUE(secondPress.wait(30s));
      }
    }
    void showLoaderInfo(const std::string& t) override {
      RecordingDisplay::showLoaderInfo(t);
      if (controller && *controller) {
        EXPECT_TRUE(secondPress.wait(30s));
        (*controller)->requestStop();
      }
    }
    std::atomic<bool> holdForSecondPress{false};
  };

  std::string path_;
  MemorySettings settings_;
  StoppingDisplay display_;
  PortReporter reporter_{display_};
  SerialPort port_;
  LoadState state_;
  std::unique_ptr<sim::SimDevice> device_;
  LoadController* controller_ = nullptr;
  std::uint32_t rate_ = 0;  // the line rate asked for; 0 for the default
  double timeScale_ = 0.25;
};

}  // namespace

TEST_F(LoaderTest, ProgressAndAddressAfterEachSector) {
  std::vector<std::uint8_t> image(0x40000, 0xFF);
  for (int a = 0; a < 300; ++a) image[a] = static_cast<std::uint8_t>(a);
  ASSERT_TRUE(load(image).ok());
  EXPECT_EQ(display_.addresses, (std::vector<std::string>{"0x0000", "0x0100", "0x0200"}));
  EXPECT_EQ(display_.progressTexts, (std::vector<std::string>{"", "", "Выполнено: 50 %", "Выполнено: 100 %",
                                                              "Время загрузки:\n 00 м. 00 с."}));
  EXPECT_EQ(display_.rangeHigh, 511u);
  EXPECT_EQ(display_.pos, 511u);
  EXPECT_EQ(display_.portInfos.back(), device_->slavePath() + "   9600");
  EXPECT_EQ(display_.statuses.back(), "Успешно завершена...");
  EXPECT_EQ(display_.states.back(), StatePicture::Completed);
  EXPECT_EQ(display_.captions.back(), "Загрузка");
  EXPECT_TRUE(display_.commandsEnabled);
  EXPECT_FALSE(state_.loadRunning);
  EXPECT_TRUE(device_->memory() == image);
}

TEST_F(LoaderTest, AnImageAbove64KiBShowsFiveDigitAddresses) {
  std::vector<std::uint8_t> image(0x40000, 0xFF);
  image[0x00000] = 0x01;
  image[0x1FFFF] = 0x02;
  sim::SimOptions o;
  o.sectorSizeLog2 = 10;
  ASSERT_TRUE(load(image, o).ok());
  EXPECT_EQ(display_.addresses.back(), "0x20000");
  EXPECT_EQ(display_.progressTexts[display_.progressTexts.size() - 2], "Выполнено: 100 %");
  EXPECT_TRUE(device_->memory() == image);
}

TEST_F(LoaderTest, AStopBeforeTheRunDoesNotEndIt) {
  ASSERT_TRUE(load(test::demoImage(0x300), {}, /*stopFirst=*/true).ok());
  EXPECT_TRUE(display_.boxes.empty());
}

TEST_F(LoaderTest, TimeOutsThenNegativeRepliesThenSuccess) {
  ASSERT_TRUE(load(test::demoImage(0x200), withFaults({"drop:identify:1-2", "status:identify:3-6:0xF4"})).ok());
  // The attempt number counts time-outs only: it stays at 3.
  std::vector<std::string> identifying(display_.statuses.begin(), display_.statuses.begin() + 11);
  EXPECT_EQ(identifying,
            (std::vector<std::string>{"Получаю визитку устройства...", "Получаю визитку устройства...",
                                      "Попытка №2", "Попытка №3", "Запрос визитки: Отрицательный ответ!",
                                      "Попытка №3", "Запрос визитки: Отрицательный ответ!", "Попытка №3",
                                      "Запрос визитки: Отрицательный ответ!", "Попытка №3",
                                      "Запрос визитки: Отрицательный ответ!"}));
  EXPECT_EQ(requests(CmdIdentify), 7u);
}

TEST_F(LoaderTest, FailuresNameTheirReason) {
  const struct {
    const char* fault;
    std::string status;
    Outcome outcome;
    LoadStep step;
    FailurePoint where;
  } rows[] = {
      {"status:end:1:0xF0", "Не сошлась контрольная сумма записанной области памяти\r\n", Outcome::Refused,
       LoadStep::EndLoad, {{}, {}, 0xF0, 1}},
      {"drop:end:*", "Не сошлась контрольная сумма записанной области памяти\r\n", Outcome::NoAnswer,
       LoadStep::EndLoad, {{}, {}, {}, 5}},
      {"status:sector:2:0xF2", "Завершена с ошибкой!\r\n", Outcome::Refused, LoadStep::WriteSectors,
       {1, 0x100, 0xF2, 1}},
      {"status:params:1:0xF1", "Завершена с ошибкой!\r\n", Outcome::Refused, LoadStep::SetParameters,
       {{}, {}, 0xF1, 1}},
      // Damaged replies carry no status.
      {"fcs:sector:1-5", "Завершена с ошибкой!\r\n", Outcome::RetriesOut, LoadStep::WriteSectors,
       {0, 0, {}, 5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    display_.statuses.clear();
    const LoadResult r = load(test::demoImage(0x400), withFaults({row.fault}));
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(r.step, row.step);
    EXPECT_EQ(r.where.sector, row.where.sector);
    EXPECT_EQ(r.where.address, row.where.address);
    EXPECT_EQ(r.where.status, row.where.status);
    EXPECT_EQ(r.where.attempts, row.where.attempts);
    EXPECT_EQ(display_.statuses.back(), row.status);
    EXPECT_EQ(display_.states.back(), StatePicture::Failed);
    EXPECT_TRUE(display_.progressTexts.back().rfind("Время загрузки:", 0) == 0);
  }
}

// The load's time runs from the press to the end of the run: the time the
// operator takes to acknowledge a message is not the load's.
TEST_F(LoaderTest, TheTimeLeavesOutTheMessagesBeingRead) {
  constexpr auto reading = 2500ms;
  display_.onBox = [&] { std::this_thread::sleep_for(reading); };
  const LoadResult r = load(test::demoImage(0x400), withFaults({"status:sector:1-5:0xF3"}));
  EXPECT_EQ(r.outcome, Outcome::RetriesOut);
  ASSERT_EQ(display_.boxesCopy().size(), 1u);
  EXPECT_LT(r.elapsed, reading);
  EXPECT_EQ(display_.progressTexts.back(), messages::elapsedText(r.elapsed));
}

TEST_F(LoaderTest, AFasterRateIsAskedForAndARefusalFallsBackTo9600Once) {
  const struct {
    std::uint32_t asked, deviceMax;
    const char* fault;
    Outcome outcome;
    std::uint32_t sectorsAt;  // the rate of the sector requests; 0 for none
    std::size_t parameterRequests;
    bool refused;
  } rows[] = {
      {115200, 115200, nullptr, Outcome::Success, 115200, 1, false},
      {38400, 115200, nullptr, Outcome::Success, 38400, 1, false},
      {115200, 9600, nullptr, Outcome::Success, 9600, 2, true},
      // Refused at 9600 too: the load ends, asked twice and no more.
      {115200, 9600, "status:params:*:0xF1", Outcome::Refused, 0, 2, true},
      // Without a faster rate a refusal ends the load as before.
      {0, 115200, "status:params:*:0xF1", Outcome::Refused, 0, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.asked << " " << row.deviceMax << " " << (row.fault ? row.fault : ""));
    display_.statuses.clear();
    sim::SimOptions o = row.fault ? withFaults({row.fault}) : sim::SimOptions{};
    o.maxRate = row.deviceMax;
    rate_ = row.asked;
    const auto image = test::demoImage(0x400);
    const LoadResult r = load(image, o);
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(r.rateRefused, row.refused);
    EXPECT_EQ(r.lineRate, row.sectorsAt);
    EXPECT_EQ(requests(CmdSetParameters), row.parameterRequests);
    for (const auto& q : device_->requests()) {
      if (q.command == CmdWriteSector || q.command == CmdBlankSector || q.command == CmdEndLoad) {
        EXPECT_EQ(q.baud, row.sectorsAt);
      }
    }
    if (row.outcome == Outcome::Success) {
      EXPECT_EQ(device_->memory(), image);
    }
    const auto statuses = display_.statusCopy();
    // Said once the load goes on at 9600; a second refusal keeps its own text.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), messages::rateRefused(115200, 9600)),
              row.refused && row.outcome == Outcome::Success ? 1 : 0);
  }
}

// The device spends 1.5 s on the first parameters request, on a real paced
// line: its copy is sent again after 1 s and both are refused. The first
// refusal answers the resent copy; the second must not answer the 9600 bit/s
// request that follows, which the echo cannot tell from the first.
TEST_F(LoaderTest, ALateRefusalOfAResentRequestIsNotTakenForTheNextAnswer) {
  sim::SimOptions o = withFaults({"late:params:1:1500"});
  o.maxRate = 9600;
  o.pace = true;
  rate_ = 115200;
  timeScale_ = 1.0;
  const auto image = test::demoImage(0x300);
  const LoadResult r = load(image, o);
  EXPECT_EQ(r.outcome, Outcome::Success);
  EXPECT_EQ(r.lineRate, 9600u);
  EXPECT_TRUE(r.rateRefused);
  EXPECT_EQ(requests(CmdSetParameters), 3u);  // 115200 twice, then 9600
  EXPECT_TRUE(device_->memory() == image);
}

// The wait for a late reply to a resent request: only before a request with
// the same echo, and a stop ends it. Its reply time is an hour here, so a
// wait that should not be, or that a stop does not end, hangs the test.
TEST(ResentRequest, OnlyTheSameEchoWaitsAndAStopEndsTheWait) {
  sim::SimDevice device({});
  std::string error;
  ASSERT_TRUE(device.start(error)) << error;
  SerialPort port;
  ASSERT_TRUE(port.open(device.slavePath(), 1200).ok());
  LoadState state;
  state.cardArea[kCardSectorSizeLog2] = 8;
  test::RecordingDisplay display;
  LoaderContext ctx{state, port, display, Timing{}};
  std::uint8_t parameters[kMaxRequestLength], identify[kMaxRequestLength];
  const std::uint32_t parametersLength = buildParametersRequest(state, parameters);
  const std::uint32_t identifyLength = buildIdentifyRequest(identify);
  auto resentParameters = [&] {
    ctx.resent = {true, {parameters[1], parameters[2], parameters[3]}, std::chrono::hours(1)};
  };

  resentParameters();
  EXPECT_EQ(runTransaction(ctx, identify, identifyLength), Outcome::Success);

  resentParameters();
  std::thread stopper([&] {
    state.stopRequested = true;
    state.stopEvent.set();
  });
  EXPECT_EQ(runTransaction(ctx, parameters, parametersLength), Outcome::Stopped);
  stopper.join();
  EXPECT_TRUE(display.boxesCopy().empty());
  port.close();
}

TEST_F(LoaderTest, AStopDuringIdentificationSendsNothingMore) {
  display_.controller = &controller_;
  const LoadResult r = load(test::demoImage(0x400));
  EXPECT_EQ(r.outcome, Outcome::Stopped);
  EXPECT_EQ(requests(CmdIdentify), 1u);
  EXPECT_EQ(requests(CmdSetParameters), 0u);
  EXPECT_EQ(requests(CmdWriteSector) + requests(CmdBlankSector), 0u);
  EXPECT_EQ(display_.statuses.back(), "СТОП от пользователя...");
}

TEST_F(LoaderTest, RepliesAreTakenInEitherFcsByteOrder) {
  for (bool highFirst : {false, true}) {
    SCOPED_TRACE(highFirst ? "high byte first" : "low byte first");
    sim::SimOptions o;
    o.fcsHighFirst = highFirst;
    const auto image = test::demoImage(0x500);
    ASSERT_TRUE(load(image, o).ok());
    EXPECT_TRUE(device_->memory() == image);
    EXPECT_FALSE(saidAttempt());
  }
}

TEST_F(LoaderTest, AReplyCutBeforeItsFcsIsADamagedReplyNotSilence) {
  EXPECT_EQ(load(test::demoImage(0x100), withFaults({"short:identify:*"})).outcome, Outcome::RetriesOut);
  ASSERT_EQ(display_.boxes.size(), 1u);
  EXPECT_EQ(display_.boxes[0].text, "Попытки связи прерваны! Невозможно выполнить операцию!");
  EXPECT_FALSE(saidAttempt());
}

// Every sector is refused four times at once before it is taken: twenty
// sectors, a hundred quick resends, none of them lost to a time-out.
TEST_F(LoaderTest, QuickNegativeRepliesAreAllResent) {
  sim::SimOptions o;
  for (int k = 0; k < 20; ++k) {
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parseFault("status:sector:" + std::to_string(5 * k + 1) + "-" + std::to_string(5 * k + 4) +
                                    ":0xF3",
                                f, error));
    o.faults.push_back(f);
  }
  std::vector<std::uint8_t> image(0x40000, 0xFF);
  for (int a = 0; a < 20 * 256; ++a) image[a] = static_cast<std::uint8_t>(a * 7 + 1);
  ASSERT_TRUE(load(image, o).ok());
  EXPECT_FALSE(saidAttempt());
  EXPECT_EQ(requests(CmdWriteSector) + requests(CmdBlankSector), 100u);
  EXPECT_TRUE(device_->memory() == image);
}

TEST_F(LoaderTest, ALostLineEndsTheLoadAtOnceAndSaysSo) {
  for (const char* fault : {"vanish:2", "vanish:4"}) {  // mid-pass, and before the end of load
    SCOPED_TRACE(fault);
    display_.statuses.clear();
    display_.boxes.clear();
    const auto t0 = std::chrono::steady_clock::now();
    const LoadResult r = load(test::demoImage(4 * 256), withFaults({fault}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // no time-outs waited out
    EXPECT_EQ(r.outcome, Outcome::LinkLost);
    EXPECT_EQ(display_.statuses.back(), "Связь с прибором потеряна!\r\n");
    const auto boxes = display_.boxesCopy();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "Связь с прибором потеряна: линия закрыта или адаптер отключён!");
    EXPECT_FALSE(saidAttempt());
  }
}

TEST_F(LoaderTest, APortThatIsNoSerialLineEndsTheRunAtOnce) {
  // While a box is up the window's thread may close the port (a port change):
  // no box is shown under the port's lock, so this cannot deadlock.
  display_.onBox = [this] { std::thread([this] { port_.close(); }).join(); };
  const LoadResult r = load(test::demoImage(0x100), {}, false, "/dev/null");
  EXPECT_EQ(r.outcome, Outcome::PortUnavailable);
  EXPECT_EQ(r.open.failure, OpenFailure::NotSerial);
  EXPECT_EQ(device_->requests().size(), 0u);
  const auto boxes = display_.boxesCopy();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, std::strerror(ENOTTY));
  EXPECT_EQ(boxes[1].text, "Последовательный порт занят!");
  EXPECT_EQ(display_.portInfos.back(), "Занят!");
}

TEST_F(LoaderTest, ANumberedPortIsRememberedOnlyOnceItOpened) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "proshivon_commnum";
  std::filesystem::create_directories(dir / "Kvarnis/ports");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  settings_.writeInt("Settings", "CommNum", 4);
  std::filesystem::remove(dir / "Kvarnis/ports/com7");
  std::filesystem::create_symlink("/nonexistent/tty", dir / "Kvarnis/ports/com7");
  state_.selectedPort = 7;
  EXPECT_EQ(load(test::demoImage(0x100), {}, false, "").outcome, Outcome::Success);  // by path: untouched
  EXPECT_EQ(settings_.readInt("Settings", "CommNum", 1), 4);

  // By number: a port that does not open is not remembered, one that does is.
  device_ = std::make_unique<sim::SimDevice>(sim::SimOptions{});
  std::string error;
  ASSERT_TRUE(device_->start(error));
  port_.setListener(&reporter_);
  for (bool opens : {false, true}) {
    std::filesystem::remove(dir / "Kvarnis/ports/com7");
    std::filesystem::create_symlink(opens ? device_->slavePath() : "/nonexistent/tty", dir / "Kvarnis/ports/com7");
    LoadController controller(state_, port_, display_, Timing{0.25}, &settings_);
    ASSERT_TRUE(controller.start(LoadController::Mode::IdentifyOnly));
    ASSERT_TRUE(controller.waitFinished(30s));
    EXPECT_EQ(controller.lastResult().ok(), opens);
    EXPECT_EQ(settings_.readInt("Settings", "CommNum", 1), opens ? 7 : 4);
  }
  port_.close();
  port_.setListener(nullptr);
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
}
