/*
 * Each Event keeps its flag under its own mutex, plus a list of attached Waiters. waitAny attaches
 * one Waiter to both events, then loops: it clears the Waiter's flag, tries to take each event,
 * and sleeps on the Waiter's condition variable until set() fires it or the deadline passes.
 */
#include "link/event.h"

#include <algorithm>

namespace proshivon {

void Event::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  // Waiter flags are set under each Waiter's mutex while this event's mutex is held. waitAny never
  // holds a Waiter's mutex while taking an event's, so this order cannot deadlock.
  for (Waiter* w : waiters_) {
    std::lock_guard wl(w->mutex);
    w->fired = true;
    w->cv.notify_all();
  }
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::tryConsume() {
  std::lock_guard lock(mutex_);
  if (!set_) return false;
  // A manual event stays set, so every waiter it wakes sees it.
  if (!manual_) set_ = false;
  return true;
}

void Event::attach(Waiter* w) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(w);
}

void Event::detach(Waiter* w) {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

bool Event::wait(std::chrono::milliseconds timeout) {
  // Passing the same event twice makes waitAny attach and try it only once.
  return waitAny(*this, *this, timeout) != Woken::TimedOut;
}

Event::Woken Event::waitAny(Event& first, Event& second, std::chrono::milliseconds timeout) {
  const bool unlimited = timeout.count() < 0;
  const auto deadline =
      std::chrono::steady_clock::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
  Waiter w;
  first.attach(&w);
  if (&second != &first) second.attach(&w);
  Woken result = Woken::TimedOut;
  for (;;) {
    {
      // Cleared before looking, so a set() after the look is not missed.
      std::lock_guard wl(w.mutex);
      w.fired = false;
    }
    if (first.tryConsume()) {
      result = Woken::First;
      break;
    }
    if (&second != &first && second.tryConsume()) {
      result = Woken::Second;
      break;
    }
    std::unique_lock wl(w.mutex);
    if (unlimited) {
      w.cv.wait(wl, [&] { return w.fired; });
    } else if (!w.cv.wait_until(wl, deadline, [&] { return w.fired; })) {
      // False only when the deadline passes unfired. A fired wake loops back, because another
      // waiter may have consumed an automatic event first.
      break;
    }
  }
  // Detached before w leaves scope, so set() never touches a destroyed Waiter.
  first.detach(&w);
  if (&second != &first) second.detach(&w);
  return result;
}

}  // namespace proshivon
