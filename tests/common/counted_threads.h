// Test helper: a thread starter for the dictation controller that counts the
// threads still running, so that a test ends only after the last of them: the
// controller's threads outlive the "ready" they send by a few steps.
#pragma once

#include <atomic>
#include <functional>

#include "dictation/controller.h"
#include "tests/common/eventually.h"

namespace sorrelvane {

class CountedThreads {
 public:
  bool start(std::function<void()> fn) {
    ++running_;
    const bool started = start_detached_thread([this, fn = std::move(fn)] {
      fn();
      --running_;
    });
    if (!started) --running_;
    return started;
  }
  ThreadStarter starter() {
    return [this](std::function<void()> fn) { return start(std::move(fn)); };
  }
  bool wait_until_all_ended() {
    return eventually([&] { return running_.load() == 0; });
  }

 private:
  std::atomic<int> running_{0};
};

}  // namespace sorrelvane
