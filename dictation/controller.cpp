#include "dictation/controller.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/voice_activity.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "common/trace.h"

namespace sorrelvane {
namespace {

void tell(Dictation& dictation, DictationState state) { dictation.observer.on_state(state); }
void tell(Dictation& dictation, DictationNote note) { dictation.observer.on_note(note); }

bool too_short(const Recording& recording, const std::vector<float>& prepared) {
  // Single precision, the product first; a NaN (no rate, no samples) is not
  // short here and the emptiness test decides.
  const float channels = static_cast<float>(std::max<uint16_t>(recording.channels, 1));
  const float duration =
      static_cast<float>(recording.samples.size()) / (static_cast<float>(recording.sample_rate) * channels);
  return duration < MIN_RECORDING_SECONDS || prepared.empty();
}

// The text outside "[...]", "(...)" and "*...*", whisper.cpp's notes of
// sounds that are not words.
std::string without_sound_annotations(std::string_view text) {
  std::string words;
  char closing = 0;
  for (char c : text) {
    if (closing) {
      if (c == closing) closing = 0;
    } else if (c == '[' || c == '(' || c == '*') {
      closing = c == '[' ? ']' : c == '(' ? ')' : '*';
    } else {
      words += c;
    }
  }
  return words;
}

// The letters and digits of text, ASCII ones in lower case, without white
// space or ASCII punctuation.
std::string lower_case_letters(std::string_view text) {
  std::string letters;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::isalnum(byte)) letters += static_cast<char>(std::tolower(byte));
  }
  return letters;
}

// What whisper.cpp makes of breath, noise or silence that got past the
// voice-activity gate: nothing, its silence marker, only punctuation or sound
// annotations such as "(coughs)" or "[Music]", or a lone "you".
bool nothing_heard(const std::string& transcript) {
  if (lower_case_contains(transcript, "[blank_audio]")) return true;
  const std::string letters = lower_case_letters(without_sound_annotations(transcript));
  return letters.empty() || letters == "you";
}

// The texts of the phrases without what whisper.cpp made up for sounds that
// are not speech, joined.
std::string spoken_text(const std::vector<std::string>& texts) {
  std::vector<std::string> spoken;
  std::copy_if(texts.begin(), texts.end(), std::back_inserter(spoken), [](const auto& t) { return !nothing_heard(t); });
  return joined_phrases(spoken);
}

void stop_phrase_work(PhraseWork& work) {
  { std::lock_guard lock(work.mutex); work.stop = true; }
  work.changed.notify_all();
}

// Waits up to PHRASE_POLL; whether the worker is to stop.
bool stop_within_poll(PhraseWork& work) {
  std::unique_lock lock(work.mutex);
  return work.changed.wait_for(lock, PHRASE_POLL, [&] { return work.stop; });
}

bool stop_asked(PhraseWork& work) {
  std::lock_guard lock(work.mutex);
  return work.stop;
}

RecognisePhrase recogniser(Dictation& dictation) {
  return [&dictation](std::span<const float> samples) { return dictation.steps.transcribe(dictation.observer, samples); };
}

// Samples still numbered `earlier_recording` are the last dictation's: this
// press's start has not reached the device yet.
void recognise_while_held(Dictation& dictation, uint64_t earlier_recording) {
  PhraseWork& work = dictation.phrase_work;
  GrowingRecording growing;
  const RecognisePhrase recognise = [inner = recogniser(dictation)](std::span<const float> samples) {
    auto text = inner(samples);
    trace("dictation phrase recognised");
    return text;
  };
  while (!stop_within_poll(work)) {
    const Recording more = dictation.steps.copy_recording(growing.consumed());
    if (more.number == earlier_recording) continue;
    growing.add(more, dictation.steps.prepare);
    // While the model loads or downloads, phrases wait: the release's
    // pipeline loads it once and recognises them with the rest.
    if (!dictation.steps.recogniser_ready()) continue;
    auto done = recognise_finished_phrases(work.phrases, growing.prepared(), recognise, [&] { return !stop_asked(work); });
    if (!done) {
      work.failure = done.error();
      return;
    }
  }
}

void run_phrase_work(Dictation& dictation, uint64_t earlier_recording) {
  name_this_thread("sv-phrases");
  // As on the pipeline's thread, nothing may end the process here; the
  // phrases found so far stay good and the rest is recognised at release.
  try {
    recognise_while_held(dictation, earlier_recording);
  } catch (const std::exception& error) {
    report(std::string("phrase recognition failed: ") + error.what());
  } catch (...) {
    report("phrase recognition failed");
  }
  PhraseWork& work = dictation.phrase_work;
  { std::lock_guard lock(work.mutex); work.running = false; }
  work.changed.notify_all();
}

void start_phrase_work(Dictation& dictation, uint64_t press, uint64_t earlier_recording) {
  PhraseWork& work = dictation.phrase_work;
  {
    std::lock_guard lock(work.mutex);
    // The last dictation's worker is still on a phrase (its pipeline never
    // ran to wait for it): this dictation is recognised whole at release.
    if (work.running) return;
    work.stop = false;
    work.running = true;
    work.press = press;
    work.phrases = {};
    work.failure.reset();
  }
  if (dictation.start_thread([&dictation, earlier_recording] { run_phrase_work(dictation, earlier_recording); })) {
    return;
  }
  std::lock_guard lock(work.mutex);
  work.running = false;
  work.press = 0;
}

// What the worker found for the current press: it is stopped and waited for
// if it is on a phrase.
struct HeldPhrases {
  Phrases phrases;
  std::optional<Error> failure;
};
HeldPhrases take_phrases(Dictation& dictation) {
  PhraseWork& work = dictation.phrase_work;
  std::unique_lock lock(work.mutex);
  work.stop = true;
  work.changed.wait(lock, [&] { return !work.running; });
  if (work.press != dictation.presses.load()) return {};
  work.press = 0;
  return {std::move(work.phrases), std::move(work.failure)};
}

void watch_recording(Dictation& dictation, uint64_t press);

void accept_press(Dictation& dictation) {
  if (dictation.busy.exchange(true, std::memory_order_acq_rel)) return;
  dictation.awaiting_release.store(true);
  const uint64_t earlier_recording = dictation.steps.recording_number();
  dictation.steps.start_recording();
  tell(dictation, DictationState::Recording);
  // Without its watch a recording is only unbounded, so a failed start is let be.
  const uint64_t press = ++dictation.presses;
  (void)dictation.start_thread([&dictation, press] { watch_recording(dictation, press); });
  // Without it, the whole recording is recognised at release.
  start_phrase_work(dictation, press, earlier_recording);
}

// Every run ends here, whichever way it went: note or result first, then
// busy cleared, then "ready", then a press held back during the paste.
void end_run(Dictation& dictation) {
  std::lock_guard lock(dictation.edges);
  dictation.busy.store(false, std::memory_order_release);
  tell(dictation, DictationState::Ready);
  dictation.pasting = false;
  if (std::exchange(dictation.press_held_back, false)) accept_press(dictation);
}

void begin_paste(Dictation& dictation) {
  std::lock_guard lock(dictation.edges);
  dictation.pasting = true;
}

void deliver(Dictation& dictation, const std::string& transcript) {
  const CleanupChoice choice = dictation.steps.cleanup_choice();
  // With cleanup off the text goes as heard, at once: nothing to wait for.
  if (choice.mode != CleanupMode::Off) tell(dictation, DictationState::Cleaning);
  const CleanedText cleaned = dictation.steps.clean(transcript, dictation.steps.tone(), choice);
  const std::string& text = cleaned.text;
  trace("dictation cleaned");
  begin_paste(dictation);
  auto pasted = dictation.steps.paste(text);
  trace("dictation pasted");
  if (!pasted) {
    report("paste failed: " + pasted.error().message);
    tell(dictation, DictationNote::PasteFailed);
    return;
  }
  dictation.observer.on_result(text, cleaned.by);
}

void run_pipeline(Dictation& dictation) {
  trace("dictation started");
  std::vector<float> prepared;
  {
    const Recording recording = dictation.steps.copy_recording(0);
    trace("dictation copied");
    prepared = dictation.steps.prepare(recording.samples, recording.sample_rate, recording.channels);
    trace("dictation prepared");
    if (too_short(recording, prepared)) {
      tell(dictation, DictationNote::TooShort);
      return;
    }
  }
  // Silence, room noise or a cough never reach the recogniser, which would
  // make up words for them; leading and trailing silence is cut off.
  const SpeechSpan speech = find_speech(prepared);
  if (!speech.heard) {
    tell(dictation, DictationNote::NothingHeard);
    return;
  }
  tell(dictation, DictationState::Transcribing);
  // The phrases recognised while the key was held; only the rest is left.
  HeldPhrases held = take_phrases(dictation);
  Result<void> recognised = held.failure ? Result<void>(*held.failure) : Result<void>();
  if (recognised) {
    recognised = recognise_rest(held.phrases, prepared, speech, recogniser(dictation));
  }
  trace("dictation transcribed");
  if (!recognised) {
    report(recognised.error().message);
    tell(dictation, DictationNote::TranscriptionFailed);
    return;
  }
  const std::string transcript = spoken_text(held.phrases.texts);
  if (transcript.empty()) {
    tell(dictation, DictationNote::NothingHeard);
    return;
  }
  deliver(dictation, transcript);
}

// A dictation whose thread could not start ends at once, so busy never sticks.
void abandon_run(Dictation& dictation) {
  report("cannot start the dictation thread");
  end_run(dictation);
}

void schedule_pipeline(Dictation& dictation) {
  bool started = dictation.start_thread([&dictation] {
    name_this_thread("sv-release");
    std::this_thread::sleep_for(RELEASE_DELAY_MS);
    const bool pipeline = dictation.start_thread([&dictation] {
      name_this_thread("sv-pipeline");
      finish_dictation(dictation);
    });
    if (!pipeline) abandon_run(dictation);
  });
  if (!started) abandon_run(dictation);
}

void end_recording(Dictation& dictation) {
  dictation.steps.stop_recording();
  stop_phrase_work(dictation.phrase_work);
  { std::lock_guard lock(dictation.recording_mutex); }
  dictation.recording_ended.notify_all();
}

// Waits until the recording of press number `press` ends or reaches the
// limit; at the limit, stops it and runs its pipeline as a release would.
void watch_recording(Dictation& dictation, uint64_t press) {
  name_this_thread("sv-watch");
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
  tell(dictation, DictationNote::RecordingLimit);
  schedule_pipeline(dictation);
}

// Under the edge lock; whether the edge was the release of an accepted press.
bool take_edge(Dictation& dictation, platform::KeyState key_state) {
  std::lock_guard lock(dictation.edges);
  const bool pressed = key_state == platform::KeyState::Pressed;
  if (dictation.pasting) dictation.press_held_back = pressed;
  if (pressed) {
    if (!dictation.pasting) accept_press(dictation);
    return false;
  }
  const bool was_recording = dictation.awaiting_release.exchange(false);
  end_recording(dictation);
  return was_recording;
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
  // Outside the lock: a thread that cannot start ends the run, which takes it.
  if (take_edge(dictation, key_state)) schedule_pipeline(dictation);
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
