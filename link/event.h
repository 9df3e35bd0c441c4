#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace proshivon {

// A signal between threads with manual or automatic reset. An automatic-reset
// event is cleared by the wait that it ends. Waits take a time-out and may
// cover two events at once.
class Event {
 public:
  enum class Reset { Manual, Automatic };

  explicit Event(Reset mode, bool initiallySet = false)
      : manual_(mode == Reset::Manual), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool isSet() const;

  // True when the event ended the wait; false on time-out.
  bool wait(std::chrono::milliseconds timeout);

  enum class Woken { First, Second, TimedOut };
  // Waits for the first of two events; when both are set, `first` wins.
  // A negative time-out waits without limit.
  static Woken waitAny(Event& first, Event& second, std::chrono::milliseconds timeout);

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false;
  };

  bool tryConsume();  // takes the event if set (clearing an automatic one)
  void attach(Waiter* w);
  void detach(Waiter* w);

  mutable std::mutex mutex_;
  bool manual_;
  bool set_;
  std::vector<Waiter*> waiters_;
};

}  // namespace proshivon
