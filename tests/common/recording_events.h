// Test helper: an event sink that records every broadcast, from any thread,
// and lets a test wait for the end of a dictation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/events.h"

namespace sorrelvane {

class RecordingEvents : public platform::EventSink {
 public:
  using Event = std::pair<std::string, std::string>;

  void emit(std::string_view event, std::string_view json_payload) override {
    if (on_emit) on_emit();
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, json_payload);
    changed_.notify_all();
  }

  // Waits until `count` "ready" states have been broadcast.
  bool wait_for_ready(size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready_count() >= count; });
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Runs at the start of every emission, before the event is recorded.
  std::function<void()> on_emit;

 private:
  size_t ready_count() const {
    size_t n = 0;
    for (const auto& [event, payload] : events_) n += event == "sv-state" && payload == "\"ready\"";
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace sorrelvane
