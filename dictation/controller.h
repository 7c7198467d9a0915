// The dictation controller: turns the hot key's press and release into one
// dictation, guards against overlapping dictations, and tells its observer
// every state, note and result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/recording_buffer.h"
#include "cleanup/cleaned_text.h"
#include "cleanup/cleanup_choice.h"
#include "common/result.h"
#include "dictation/observer.h"
#include "dictation/phrases.h"
#include "platform/hotkey.h"

namespace sorrelvane {

inline constexpr float MIN_RECORDING_SECONDS = 0.4f;
inline constexpr std::chrono::milliseconds RELEASE_DELAY_MS{150};
// A recording still going at this length is stopped and processed as if the
// key had been let go (a stuck key, a forgotten dictation).
inline constexpr std::chrono::milliseconds MAX_RECORDING{std::chrono::minutes(10)};

// The steps a dictation runs, in order. start-up wires the real modules;
// tests pass fakes.
struct DictationSteps {
  // The samples from the `from`th on, and the recording's number.
  std::function<Recording(size_t from)> copy_recording;
  // The number of the recording now in the buffer (the last one before a
  // press's start has reached the device).
  std::function<uint64_t()> recording_number;
  PrepareAudio prepare;
  // Whether recognition can start at once, the model being loaded.
  std::function<bool()> recogniser_ready;
  std::function<Result<std::string>(ModelProgress& progress, std::span<const float> samples)> transcribe;
  // The cleanup in effect now (the saved choice, SORRELVANE_API applied),
  // asked once per dictation as it reaches cleanup.
  std::function<CleanupChoice()> cleanup_choice;
  std::function<CleanedText(const std::string& raw, const std::string& tone, const CleanupChoice& choice)> clean;
  std::function<Result<void>(const std::string& text)> paste;
  // The microphone opened by an accepted press and closed by its release (or
  // the length limit). Called on the UI thread: they must not block.
  std::function<void()> start_recording;
  std::function<void()> stop_recording;
  // The tone chosen now, asked once per dictation as it reaches cleanup.
  std::function<std::string()> tone;
};

// Starts fn on a new detached thread; false when no thread could be started.
using ThreadStarter = std::function<bool(std::function<void()> fn)>;
bool start_detached_thread(std::function<void()> fn);

// The recognition of one dictation's phrases while its key is held, on a
// thread of its own that the pipeline stops and waits for at release.
struct PhraseWork {
  std::mutex mutex{};
  std::condition_variable changed{};  // stop set, or running cleared
  bool stop = false;
  bool running = false;
  uint64_t press = 0;  // the press whose recording it recognises
  // The worker's own while it runs; the pipeline's once it has ended.
  Phrases phrases{};
  std::optional<Error> failure{};
};

// Lives as long as the application; threads of a dictation refer to it.
struct Dictation {
  DictationObserver& observer;
  DictationSteps steps;
  ThreadStarter start_thread = start_detached_thread;
  // True from an accepted press until that dictation's pipeline has finished.
  std::atomic<bool> busy{false};
  // Set by an accepted press and taken by its release, so a release whose
  // press was ignored (or that had none) starts no second pipeline.
  std::atomic<bool> awaiting_release{false};
  std::chrono::milliseconds max_recording = MAX_RECORDING;
  // Each accepted press's number, and the signal that its recording ended.
  std::atomic<uint64_t> presses{0};
  std::mutex recording_mutex{};
  std::condition_variable recording_ended{};

  // Orders the hot-key edges with the end of a run: a press always sees
  // either a run going on or its "ready" already sent. Held only for work
  // that never blocks.
  std::mutex edges{};
  // Unlike other presses during a run, a press during the paste is not
  // dropped but held back until the run has ended: whoever starts the next
  // dictation as the text lands still holds the key then. Its release, if it
  // comes first, drops it.
  bool pasting = false;
  bool press_held_back = false;

  PhraseWork phrase_work{};
};

// The hot-key handler: runs on the UI thread and never blocks.
void on_dictation_shortcut(Dictation& dictation, platform::KeyState key_state);

// A key that gives only presses: a release while a recording awaits one,
// else a press (which the busy rule may ignore). UI thread.
void on_dictation_toggle(Dictation& dictation);

// The pipeline of one dictation, run on its own thread after a release.
void finish_dictation(Dictation& dictation);

}  // namespace sorrelvane
