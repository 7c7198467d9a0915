/*
 * Runs the dictation clock on the system's steady clock, through one shared instance.
 */
#include "dictation/clock.h"

namespace sorrelvane {
namespace {

class SteadyClock final : public DictationClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                  const std::function<bool()>& done) override {
    // Rechecks done() after each wakeup and at the deadline, so a spurious wakeup ends nothing.
    return changed.wait_until(lock, deadline, done);
  }
};

}  // namespace

DictationClock& steady_dictation_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace sorrelvane
