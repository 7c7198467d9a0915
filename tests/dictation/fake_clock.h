// Test helper: a dictation clock that stands still until the test moves it.
// Every timed wait on it ends once the clock reaches its deadline, however
// little real time has passed.
#pragma once

#include <algorithm>
#include <vector>

#include "dictation/clock.h"

namespace sorrelvane {

class FakeClock final : public DictationClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                  const std::function<bool()>& done) override {
    const Waiter waiter{lock.mutex(), &changed};
    enter(waiter);
    changed.wait(lock, [&] { return done() || now() >= deadline; });
    leave(waiter);
    return done();
  }

  // Moves the clock on and wakes every timed wait to look at it.
  void advance(std::chrono::milliseconds by) {
    std::vector<Waiter> waiting;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      waiting = waiters_;
    }
    // Under the waiter's mutex, so that a wait about to block sees the new
    // time or gets the notification.
    for (const Waiter& waiter : waiting) {
      { std::lock_guard lock(*waiter.mutex); }
      waiter.changed->notify_all();
    }
  }

  // How many threads wait for a time now.
  size_t timed_waits() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* changed;
    bool operator==(const Waiter&) const = default;
  };
  void enter(const Waiter& waiter) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }
  void leave(const Waiter& waiter) {
    std::lock_guard lock(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
  }

  std::mutex mutex_;
  TimePoint now_{};
  std::vector<Waiter> waiters_;
};

}  // namespace sorrelvane
