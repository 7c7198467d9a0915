#include "app/level_meter.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/diagnostics.h"
#include "common/thread_name.h"

namespace sorrelvane {

LevelMeter::LevelMeter(platform::EventSink& page, std::function<float()> level)
    : page_(page), level_(std::move(level)) {}

LevelMeter::~LevelMeter() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
}

void LevelMeter::start() {
  std::lock_guard lock(mutex_);
  recording_ = true;
  if (!thread_.joinable() && !thread_failed_) start_thread();
  wake_.notify_all();
}

// The thread's start is the one thing here that throws; without it the pill
// shows no level, said once.
void LevelMeter::start_thread() {
  try {
    thread_ = std::jthread([this](std::stop_token ending) { run(ending); });
  } catch (const std::system_error&) {
    thread_failed_ = true;
    report("cannot start the input level thread");
  }
}

void LevelMeter::stop() {
  std::lock_guard lock(mutex_);
  recording_ = false;
  wake_.notify_all();
}

void LevelMeter::run(const std::stop_token& ending) {
  name_this_thread("sv-level");
  std::unique_lock lock(mutex_);
  while (!ending.stop_requested()) {
    if (!wake_.wait(lock, ending, [this] { return recording_; })) return;
    while (recording_ && !ending.stop_requested()) {
      lock.unlock();
      send(level_());
      lock.lock();
      wake_.wait_for(lock, ending, LEVEL_INTERVAL, [this] { return !recording_; });
    }
    lock.unlock();
    send(0.0f);
    lock.lock();
  }
}

// Three decimals: the meter cannot show more, and the page's events stay short.
void LevelMeter::send(float level) {
  const double rounded = std::round(static_cast<double>(level) * 1000.0) / 1000.0;
  page_.emit("sv-level", nlohmann::json(rounded).dump());
}

}  // namespace sorrelvane
