// Short sounds that mark a recording's start and end, for a user who wants
// to hear when the microphone opens and closes without looking at the pill.
#pragma once

namespace sorrelvane::platform {

enum class Sound { RecordingStarted, RecordingStopped };

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Any thread; returns without waiting for the sound to end. A sound that
  // cannot be played is skipped: it is a courtesy, never worth a failure.
  virtual void play(Sound sound) = 0;
};

}  // namespace sorrelvane::platform
