// The one piece of state shared by the shell, the page commands and the
// dictation controller. Created once at start-up; lives until the process ends.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "app/recent_results.h"
#include "audio/audio_command.h"
#include "common/channel.h"

namespace sorrelvane {

using Tone = std::string;

class AppState {
 public:
  AppState(Sender<AudioCommand> tx, Tone tone) : tx(std::move(tx)), tone_(std::move(tone)) {}

  // Posts to the capture thread; never blocks. A closed channel is ignored.
  const Sender<AudioCommand> tx;
  // True from an accepted press until that dictation's pipeline has finished.
  std::atomic<bool> busy{false};
  // The last delivered texts, for the tray.
  RecentResults recent;

  Tone copy_tone() const {
    std::lock_guard lock(tone_mutex_);
    return tone_;
  }
  void replace_tone(Tone tone) {
    std::lock_guard lock(tone_mutex_);
    tone_ = std::move(tone);
  }

 private:
  mutable std::mutex tone_mutex_;
  Tone tone_;
};

}  // namespace sorrelvane
