// The pill's input level while a recording goes on: the recording's loudness
// sent to the page as "sv-level" about sixteen times a second, and a last 0
// as the recording ends, so the meter falls back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/events.h"

namespace sorrelvane {

// Between two levels: often enough for a meter that follows speech, rarely
// enough that the page's bridge is never busy with it.
inline constexpr std::chrono::milliseconds LEVEL_INTERVAL{60};

class LevelMeter {
 public:
  // `level` gives the latest loudness, 0..1 (RecordingBuffer::level).
  LevelMeter(platform::EventSink& page, std::function<float()> level);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Any thread: from a recording's start on, levels go out until `stop`.
  void start();
  void stop();

 private:
  void start_thread();
  void run(const std::stop_token& ending);
  void send(float level);

  platform::EventSink& page_;
  const std::function<float()> level_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool recording_ = false;
  bool thread_failed_ = false;
  // Started by the first recording and kept: one thread, not one per dictation.
  std::jthread thread_;
};

}  // namespace sorrelvane
