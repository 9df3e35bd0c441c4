// The port monitor's thread: it passes on every change the source reports, in
// order, and once stopped passes on nothing more.
#include "link/port_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace proshivon;

namespace {

class Heard {
 public:
  void add(const TtyChange& c) {
    std::lock_guard lock(mutex_);
    changes_.push_back(c);
    cv_.notify_all();
  }
  // The bound only keeps a broken monitor from hanging the test.
  std::vector<TtyChange> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return changes_.size() >= count; });
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<TtyChange> changes_;
};

}  // namespace

TEST(PortMonitor, PassesOnEachChangeInOrder) {
  auto feed = std::make_unique<TtyChangeFeed>();
  TtyChangeFeed& pushTo = *feed;
  Heard heard;
  PortMonitor monitor(std::move(feed), [&](const TtyChange& c) { heard.add(c); });
  using A = TtyChange::Action;
  pushTo.push({A::Removed, "ttyUSB0"});
  pushTo.push({A::Added, "ttyUSB0"});
  pushTo.push({A::Changed, "ttyACM0"});
  const auto changes = heard.waitFor(3);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].action, A::Removed);
  EXPECT_EQ(changes[1].action, A::Added);
  EXPECT_EQ(changes[1].name, "ttyUSB0");
  EXPECT_EQ(changes[2].action, A::Changed);
  EXPECT_EQ(changes[2].name, "ttyACM0");
}

TEST(PortMonitor, StopsWhileWaitingAndPassesOnNothingAfter) {
  auto feed = std::make_unique<TtyChangeFeed>();
  TtyChangeFeed& pushTo = *feed;
  Heard heard;
  PortMonitor monitor(std::move(feed), [&](const TtyChange& c) { heard.add(c); });
  pushTo.push({TtyChange::Action::Added, "ttyUSB0"});
  ASSERT_EQ(heard.waitFor(1).size(), 1u);
  monitor.stop();  // the thread is in its poll: the wake ends it
  pushTo.push({TtyChange::Action::Removed, "ttyUSB0"});
  monitor.stop();  // twice is harmless, as the destructor's is
  EXPECT_EQ(heard.waitFor(1).size(), 1u);
}

TEST(PortMonitor, WithoutASourceThereIsNoThread) {
  bool called = false;
  PortMonitor monitor(nullptr, [&](const TtyChange&) { called = true; });
  monitor.stop();
  EXPECT_FALSE(called);
}
