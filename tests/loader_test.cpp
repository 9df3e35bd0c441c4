// The loader's own rules, in process against the simulated device: time-outs,
// progress and address texts, the verdict texts, the stop, one worker at a time.
#include <gtest/gtest.h>

#include <fstream>

#include "link/serial_port.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/settings_store.h"
#include "loader/timeouts.h"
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

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "proshivon_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".hex";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Loads `image` into a fresh simulated device; returns the verdict.
  bool load(const std::vector<std::uint8_t>& image, sim::SimOptions options = {}, bool stopFirst = false) {
    std::ofstream(path_, std::ios::binary) << test::hexText(image);
    device_ = std::make_unique<sim::SimDevice>(options);
    std::string error;
    EXPECT_TRUE(device_->start(error)) << error;
    port_.setDevicePath(device_->slavePath());
    state_.hexFilePath = path_;
    LoadController controller(state_, port_, display_, Timing{0.25});
    if (stopFirst) controller.requestStop();
    EXPECT_TRUE(controller.start());
    EXPECT_FALSE(controller.start());  // a second press starts no second worker
    EXPECT_TRUE(controller.waitFinished(60s));
    port_.close();
    return controller.lastResult();
  }

  std::string path_;
  MemorySettings settings_;
  test::RecordingDisplay display_;
  SerialPort port_{settings_, display_};
  LoadState state_;
  std::unique_ptr<sim::SimDevice> device_;
};

}  // namespace

TEST_F(LoaderTest, ProgressAndAddressAfterEachSector) {
  std::vector<std::uint8_t> image(0x40000, 0xFF);
  for (int a = 0; a < 300; ++a) image[a] = static_cast<std::uint8_t>(a);
  ASSERT_TRUE(load(image));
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
  ASSERT_TRUE(load(image, o));
  EXPECT_EQ(display_.addresses.back(), "0x20000");
  EXPECT_EQ(display_.progressTexts[display_.progressTexts.size() - 2], "Выполнено: 100 %");
  EXPECT_TRUE(device_->memory() == image);
}

TEST_F(LoaderTest, AStopBeforeTheRunDoesNotEndIt) {
  ASSERT_TRUE(load(test::demoImage(0x300), {}, /*stopFirst=*/true));
  EXPECT_TRUE(display_.boxes.empty());
}

TEST_F(LoaderTest, TimeOutsThenNegativeRepliesThenSuccess) {
  sim::SimOptions o;
  sim::Fault drop, negative;
  std::string error;
  ASSERT_TRUE(sim::parseFault("drop:identify:1-2", drop, error));
  ASSERT_TRUE(sim::parseFault("status:identify:3-6:0xF4", negative, error));
  o.faults = {drop, negative};
  ASSERT_TRUE(load(test::demoImage(0x200), o));
  // The attempt number counts time-outs only: it stays at 3.
  std::vector<std::string> identifying(display_.statuses.begin(), display_.statuses.begin() + 11);
  EXPECT_EQ(identifying,
            (std::vector<std::string>{"Получаю визитку устройства...", "Получаю визитку устройства...",
                                      "Попытка №2", "Попытка №3", "Запрос визитки: Отрицательный ответ!",
                                      "Попытка №3", "Запрос визитки: Отрицательный ответ!", "Попытка №3",
                                      "Запрос визитки: Отрицательный ответ!", "Попытка №3",
                                      "Запрос визитки: Отрицательный ответ!"}));
  std::size_t identifies = 0;
  for (const auto& r : device_->requests()) identifies += r.command == 0x20;
  EXPECT_EQ(identifies, 7u);
}

TEST_F(LoaderTest, FailuresNameTheirReason) {
  const struct {
    const char* fault;
    std::string status;
  } rows[] = {
      {"status:end:1:0xF0", "Не сошлась контрольная сумма записанной области памяти\r\n"},
      {"status:sector:2:0xF2", "Завершена с ошибкой!\r\n"},
      {"status:params:1:0xF1", "Завершена с ошибкой!\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    display_.statuses.clear();
    sim::SimOptions o;
    sim::Fault f;
    std::string error;
    ASSERT_TRUE(sim::parseFault(row.fault, f, error));
    o.faults = {f};
    EXPECT_FALSE(load(test::demoImage(0x400), o));
    EXPECT_EQ(display_.statuses.back(), row.status);
    EXPECT_EQ(display_.states.back(), StatePicture::Failed);
    EXPECT_TRUE(display_.progressTexts.back().rfind("Время загрузки:", 0) == 0);
  }
}
