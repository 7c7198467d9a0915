#include "dictation/controller.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "common/diagnostics.h"
#include "common/text.h"
#include "common/trace.h"

namespace sorrelvane {
namespace {

constexpr const char* NOTE_TOO_SHORT = "Too short \u2014 hold while you speak.";
constexpr const char* NOTE_TRANSCRIPTION_FAILED = "Transcription failed \u2014 check mic permission.";
constexpr const char* NOTE_NOTHING_HEARD = "Didn't catch anything.";
constexpr const char* NOTE_PASTE_FAILED = "Copied to clipboard \u2014 grant Accessibility to auto-paste.";
constexpr const char* NOTE_RECORDING_LIMIT = "Recording stopped at 10 minutes.";

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit(Dictation& dictation, std::string_view event, std::string_view text) {
  dictation.events.emit(event, json_string(text));
}

bool too_short(const Recording& recording, const std::vector<float>& prepared) {
  // Single precision, the product first; a NaN (no rate, no samples) is not
  // short here and the emptiness test decides.
  const float channels = static_cast<float>(std::max<uint16_t>(recording.channels, 1));
  const float duration =
      static_cast<float>(recording.samples.size()) / (static_cast<float>(recording.sample_rate) * channels);
  return duration < MIN_RECORDING_SECONDS || prepared.empty();
}

bool nothing_heard(const std::string& transcript) {
  return transcript.empty() || lower_case_contains(transcript, "[blank_audio]");
}

// Every run ends here, whichever way it went: note or result first, then
// busy cleared, then "ready".
void end_run(Dictation& dictation) {
  dictation.state.busy.store(false, std::memory_order_release);
  emit(dictation, "sv-state", "ready");
}

void deliver(Dictation& dictation, const std::string& transcript) {
  emit(dictation, "sv-state", "cleaning");
  const std::string text = dictation.steps.clean(transcript, dictation.state.copy_tone());
  trace("dictation cleaned");
  auto pasted = dictation.steps.paste(text);
  trace("dictation pasted");
  if (!pasted) {
    report("paste failed: " + pasted.error().message);
    emit(dictation, "sv-note", NOTE_PASTE_FAILED);
    return;
  }
  emit(dictation, "sv-result", text);
}

void run_pipeline(Dictation& dictation) {
  trace("dictation started");
  std::vector<float> prepared;
  {
    const Recording recording = dictation.steps.copy_recording();
    trace("dictation copied");
    prepared = dictation.steps.prepare(recording.samples, recording.sample_rate, recording.channels);
    trace("dictation prepared");
    if (too_short(recording, prepared)) {
      emit(dictation, "sv-note", NOTE_TOO_SHORT);
      return;
    }
  }
  emit(dictation, "sv-state", "transcribing");
  auto transcript = dictation.steps.transcribe(dictation.events, prepared);
  trace("dictation transcribed");
  if (!transcript) {
    report(transcript.error().message);
    emit(dictation, "sv-note", NOTE_TRANSCRIPTION_FAILED);
    return;
  }
  if (nothing_heard(transcript.value())) {
    emit(dictation, "sv-note", NOTE_NOTHING_HEARD);
    return;
  }
  deliver(dictation, transcript.value());
}

// A dictation whose thread could not start ends at once, so busy never sticks.
void abandon_run(Dictation& dictation) {
  report("cannot start the dictation thread");
  end_run(dictation);
}

void schedule_pipeline(Dictation& dictation) {
  bool started = dictation.start_thread([&dictation] {
    std::this_thread::sleep_for(RELEASE_DELAY_MS);
    if (!dictation.start_thread([&dictation] { finish_dictation(dictation); })) abandon_run(dictation);
  });
  if (!started) abandon_run(dictation);
}

void end_recording(Dictation& dictation) {
  dictation.state.tx.send(AudioCommand::Stop);
  { std::lock_guard lock(dictation.recording_mutex); }
  dictation.recording_ended.notify_all();
}

// Waits until the recording of press number `press` ends or reaches the
// limit; at the limit, stops it and runs its pipeline as a release would.
void watch_recording(Dictation& dictation, uint64_t press) {
  {
    std::unique_lock lock(dictation.recording_mutex);
    const bool ended = dictation.recording_ended.wait_for(lock, dictation.max_recording, [&] {
      return !dictation.awaiting_release.load() || dictation.presses.load() != press;
    });
    if (ended) return;
  }
  if (!dictation.awaiting_release.exchange(false)) return;  // the release came first
  end_recording(dictation);
  report("recording stopped at the length limit");
  emit(dictation, "sv-note", NOTE_RECORDING_LIMIT);
  schedule_pipeline(dictation);
}

}  // namespace

bool start_detached_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void on_dictation_shortcut(Dictation& dictation, platform::KeyState key_state) {
  if (key_state == platform::KeyState::Pressed) {
    if (dictation.state.busy.exchange(true, std::memory_order_acq_rel)) return;
    dictation.awaiting_release.store(true);
    dictation.state.tx.send(AudioCommand::Start);
    emit(dictation, "sv-state", "recording");
    // Without its watch a recording is only unbounded, so a failed start is let be.
    const uint64_t press = ++dictation.presses;
    (void)dictation.start_thread([&dictation, press] { watch_recording(dictation, press); });
    return;
  }
  const bool was_recording = dictation.awaiting_release.exchange(false);
  end_recording(dictation);
  if (was_recording) schedule_pipeline(dictation);
}

void on_dictation_toggle(Dictation& dictation) {
  const bool recording = dictation.awaiting_release.load();
  on_dictation_shortcut(dictation, recording ? platform::KeyState::Released : platform::KeyState::Pressed);
}

void finish_dictation(Dictation& dictation) {
  // Nothing may end the process from this thread (a recording too long to
  // copy, say), and every run must end with busy cleared and "ready".
  try {
    run_pipeline(dictation);
  } catch (const std::exception& error) {
    report(std::string("dictation failed: ") + error.what());
  } catch (...) {
    report("dictation failed");
  }
  end_run(dictation);
}

}  // namespace sorrelvane
