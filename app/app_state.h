// The one piece of state shared by the shell, the page commands and the
// dictation controller. Created once at start-up; lives until the process ends.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_command.h"
#include "common/channel.h"
#include "platform/audio_input.h"

namespace sorrelvane {

using Tone = std::string;

class AppState {
 public:
  AppState(Sender<AudioCommand> tx, Tone tone, std::string microphone = {})
      : tx(std::move(tx)), tone_(std::move(tone)), microphone_(std::move(microphone)) {}

  // Posts to the capture thread; never blocks. A closed channel is ignored.
  const Sender<AudioCommand> tx;
  // True from an accepted press until that dictation's pipeline has finished.
  std::atomic<bool> busy{false};

  Tone copy_tone() const {
    std::lock_guard lock(tone_mutex_);
    return tone_;
  }
  void replace_tone(Tone tone) {
    std::lock_guard lock(tone_mutex_);
    tone_ = std::move(tone);
  }

  // The input device the next recording uses, by name; "" for the default.
  // The capture thread copies it on every Start.
  std::string copy_microphone() const {
    std::lock_guard lock(microphone_mutex_);
    return microphone_;
  }
  void replace_microphone(std::string name) {
    std::lock_guard lock(microphone_mutex_);
    microphone_ = std::move(name);
  }

  // The input devices there are now, as the tray lists them. UI thread only.
  std::vector<platform::InputSource> input_sources;

 private:
  mutable std::mutex tone_mutex_;
  Tone tone_;
  mutable std::mutex microphone_mutex_;
  std::string microphone_;
};

}  // namespace sorrelvane
