// The time the controller keeps: the release delay, the recording limit and
// the phrase poll. The program keeps it on the steady clock; tests move a
// clock of their own by hand, so that they wait for no real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sorrelvane {

class DictationClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~DictationClock() = default;
  virtual TimePoint now() = 0;
  // Waits on `changed`, whose mutex `lock` holds, until `done()` holds or
  // the clock reaches `deadline`; whether done() held.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                          const std::function<bool()>& done) = 0;
};

DictationClock& steady_dictation_clock();

}  // namespace sorrelvane
