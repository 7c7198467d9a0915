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
#include <thread>
#include <vector>

#include "audio/recording_buffer.h"
#include "cleanup/cleaned_text.h"
#include "cleanup/cleanup_choice.h"
#include "common/result.h"
#include "delivery/delivery.h"
#include "dictation/clock.h"
#include "dictation/key_mode.h"
#include "dictation/observer.h"
#include "dictation/phrases.h"
#include "dictation/replacements.h"
#include "platform/hotkey.h"

namespace sorrelvane {

inline constexpr float MIN_RECORDING_SECONDS = 0.4f;
inline constexpr std::chrono::milliseconds RELEASE_DELAY_MS{150};
// A recording still going at this length is stopped and processed as if the
// key had been let go (a stuck key, a forgotten dictation).
inline constexpr std::chrono::milliseconds MAX_RECORDING{std::chrono::minutes(10)};
// The longest a paste waits for the hand to leave the dictation key.
inline constexpr std::chrono::milliseconds KEY_UP_WAIT{std::chrono::seconds(60)};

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
  // Recognises samples, a phrase of `heard` (the recording so far), over
  // which the language is told.
  std::function<Result<Transcript>(ModelProgress& progress, std::span<const float> samples,
                                   std::span<const float> heard)>
      transcribe;
  // The cleanup in effect now (the saved choice, SORRELVANE_API applied),
  // asked once per dictation as it reaches cleanup.
  std::function<CleanupChoice()> cleanup_choice;
  std::function<CleanedText(const std::string& raw, const std::string& tone, const CleanupChoice& choice)> clean;
  // Into the focused window; a failure names the shortcut that fits it.
  std::function<Delivered(const std::string& text)> paste;
  // The microphone opened by an accepted press and closed by its release (or
  // the length limit). Called on the UI thread or the dictation worker: they
  // must not block.
  std::function<void()> start_recording;
  std::function<void()> stop_recording;
  // The tone chosen now, asked once per dictation as it reaches cleanup.
  std::function<std::string()> tone;
  // Recognition found the model file damaged: it is set aside and fetched
  // again in the background, so that a later dictation finds it. Must not
  // block.
  std::function<void()> repair_model = [] {};
  // A cancelled dictation's recording stopped, if it still goes on, and
  // emptied. Called on the UI thread: it must not block.
  std::function<void()> drop_recording = [] {};
  // How the key is used now, asked at each of its edges. UI thread.
  std::function<KeyMode()> key_mode = [] { return KeyMode::Hold; };
  // Every run's end, once nothing reads its recording any more: its memory
  // given back. Must not block.
  std::function<void()> release_recording = [] {};
  // The user's replacements now, asked once per dictation as it has its
  // words: applied to them before the cleanup and again after it.
  std::function<std::vector<Replacement>()> replacements = [] { return std::vector<Replacement>{}; };
};

// Starts fn on a new thread; nothing when no thread could be started.
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()> fn)>;
std::optional<std::thread> start_thread(std::function<void()> fn);

// The recognition of each press's phrases while its key is held, on the
// phrase worker; the pipeline stops it and waits for it at release.
struct PhraseWork {
  std::mutex mutex{};
  std::condition_variable changed{};  // work given, stop or closing set, or running cleared
  bool stop = false;
  bool running = false;  // from a press's start until the worker has ended its work
  bool closing = false;  // the worker is to end
  uint64_t press = 0;  // the press whose recording it recognises
  uint64_t earlier_recording = 0;  // the buffer's recording before that press
  // The worker's own while it runs; the pipeline's once it has ended.
  Phrases phrases{};
  std::optional<Error> failure{};
};

// What the dictation worker is told: when an accepted press's recording
// began and when it ended (its release, or the limit).
struct RecordingTimes {
  std::mutex mutex{};
  std::condition_variable changed{};
  std::optional<DictationClock::TimePoint> began{};
  std::optional<DictationClock::TimePoint> ended{};
  bool closing = false;  // the worker is to end
};

// The last recording that could not be recognised (the model missing,
// damaged or not downloaded, or recognition failing), prepared, so that its
// words are not lost: "Paste last recording" recognises and pastes it. At
// most one; the next such recording replaces it, and words delivered by a
// later dictation drop it.
struct KeptRecording {
  std::mutex mutex{};
  std::vector<float> samples{};  // empty: none kept
  bool pasting = false;  // the next run is its paste
};

// Lives as long as the application. Its two threads start with the first
// hot-key edge: the dictation worker (the release delay, the recording limit,
// the pipeline) and the phrase worker.
struct Dictation {
  DictationObserver& observer;
  DictationSteps steps;
  DictationClock& clock = steady_dictation_clock();
  ThreadStarter start_thread = sorrelvane::start_thread;
  // True from an accepted press until that dictation's pipeline has finished.
  std::atomic<bool> busy{false};
  // Set by an accepted press and taken by its release, so a release whose
  // press was ignored (or that had none) starts no second pipeline.
  std::atomic<bool> awaiting_release{false};
  // Each accepted press's number.
  std::atomic<uint64_t> presses{0};

  // Orders the hot-key edges with the end of a run: a press always sees
  // either a run going on or its "ready" already sent. Held only for work
  // that never blocks.
  std::mutex edges{};
  // A press while a run is processed is the next dictation's, which follows
  // that run. In hold mode its recording begins as soon as the run has taken
  // its own from the buffer (Waiting until then), so the words of a second
  // hold are not lost; in toggle mode only a press during the paste is kept,
  // held back until the run has ended (whoever taps as the text lands). Its
  // release before its recording began drops it.
  enum class NextPress { None, Waiting, HeldBack, Recording, Recorded };
  NextPress next = NextPress::None;
  DictationClock::TimePoint next_began{};
  DictationClock::TimePoint next_ended{};
  // From the run's start until it has taken what it needs of the recording
  // buffer, which is then emptied and free for the next press.
  bool recording_taken = false;
  bool pasting = false;
  // From a press while the run's recording is over (in hold mode) to the
  // key's next release; and its changes, on which a paste that waits for
  // that release waits.
  bool held_again = false;
  std::condition_variable key_changed{};
  // Set by a cancel, from then until that run's end: the run tells nothing
  // more and ends at its next step; from the paste on there is no cancel.
  bool cancelled = false;
  // Set by stop(): edges are ignored from then on.
  bool stopped = false;
  // Under the edge lock.
  std::optional<std::thread> dictation_worker{};
  std::optional<std::thread> phrase_worker{};

  RecordingTimes recording{};
  PhraseWork phrase_work{};
  KeptRecording kept{};

  // Ends both threads and waits for them; edges after it are ignored. A
  // recording going on is stopped as a release would stop it. Of a run
  // under way the step in progress is waited for (a whisper.cpp call, a
  // model load or download, runs to its end) and the run ends there, with
  // no further step and no "ready". It never needs the UI thread itself,
  // but a paste under way does (the X11 clipboard hops to it): called on the
  // UI thread during a paste, it would wait for ever. Not from the workers;
  // a second call does nothing.
  void stop();
  ~Dictation() { stop(); }
};

// The hot-key handler: runs on the UI thread and never blocks. In toggle
// mode a press stands for a toggle and a release is ignored.
void on_dictation_shortcut(Dictation& dictation, platform::KeyState key_state);

// Recognises the kept recording, cleans it and pastes it into the focused
// window as a dictation would, unless a dictation runs or none is kept;
// whether it started. UI thread; never blocks.
bool paste_kept_recording(Dictation& dictation);

// A key that gives only presses: a release while a recording awaits one,
// else a press (which the busy rule may ignore). UI thread.
void on_dictation_toggle(Dictation& dictation);

// Ends the dictation under way before its paste begins: the pill says
// "Cancelled", the recording is dropped, nothing is pasted, and the run ends
// with "ready" as soon as its current step has (a recognition under way runs
// to its end, and its text is thrown away). Nothing while no dictation runs
// or once its paste has begun. UI thread; never blocks.
void cancel_dictation(Dictation& dictation);

}  // namespace sorrelvane
