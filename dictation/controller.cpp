#include "dictation/controller.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
#include <type_traits>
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

// Whether stop() has begun: the run under way ends after its current step.
bool closing(Dictation& dictation) {
  std::lock_guard lock(dictation.recording.mutex);
  return dictation.recording.closing;
}

bool cancelled(Dictation& dictation) {
  std::lock_guard lock(dictation.edges);
  return dictation.cancelled;
}

// Whether the run ends at this step, told nothing more: stop() has begun or
// the dictation was cancelled.
bool run_ends_here(Dictation& dictation) { return closing(dictation) || cancelled(dictation); }

// Whether the next press's recording has begun: the pill shows that one
// from then on, and this run's result when it comes.
bool next_recording_began(const Dictation& dictation) {
  return dictation.next == Dictation::NextPress::Recording || dictation.next == Dictation::NextPress::Recorded;
}

// The pipeline's states and notes, under the edge lock: none follows a
// cancel's note, even one that came just now.
template <typename Told>
void tell_unless_cancelled(Dictation& dictation, Told told) {
  std::lock_guard lock(dictation.edges);
  if (dictation.cancelled) return;
  if constexpr (std::is_same_v<Told, DictationState>) {
    if (next_recording_began(dictation)) return;
  }
  tell(dictation, told);
}

void stop_phrase_work(PhraseWork& work) {
  { std::lock_guard lock(work.mutex); work.stop = true; }
  work.changed.notify_all();
}

void end_recording(Dictation& dictation) {
  dictation.steps.stop_recording();
  stop_phrase_work(dictation.phrase_work);
}

// Waits up to PHRASE_POLL; whether the worker is to stop.
bool stop_within_poll(Dictation& dictation) {
  PhraseWork& work = dictation.phrase_work;
  std::unique_lock lock(work.mutex);
  return dictation.clock.wait_until(lock, work.changed, dictation.clock.now() + PHRASE_POLL, [&] { return work.stop; });
}

bool stop_asked(PhraseWork& work) {
  std::lock_guard lock(work.mutex);
  return work.stop;
}

RecognisePhrase recogniser(Dictation& dictation) {
  return [&dictation](std::span<const float> samples, std::span<const float> heard) {
    return dictation.steps.transcribe(dictation.observer, samples, heard);
  };
}

// Samples still numbered `earlier_recording` are the last dictation's: this
// press's start has not reached the device yet.
void recognise_while_held(Dictation& dictation, uint64_t earlier_recording) {
  PhraseWork& work = dictation.phrase_work;
  GrowingRecording growing;
  const RecognisePhrase recognise = [inner = recogniser(dictation)](std::span<const float> samples,
                                                                    std::span<const float> heard) {
    auto text = inner(samples, heard);
    trace("dictation phrase recognised");
    return text;
  };
  while (!stop_within_poll(dictation)) {
    const Recording more = dictation.steps.copy_recording(growing.consumed());
    if (more.number == earlier_recording) continue;
    growing.add(more);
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

void recognise_phrases_of_one_press(Dictation& dictation, uint64_t earlier_recording) {
  // As on the dictation worker, nothing may end the process here; the
  // phrases found so far stay good and the rest is recognised at release.
  try {
    recognise_while_held(dictation, earlier_recording);
  } catch (const std::exception& error) {
    report(std::string("phrase recognition failed: ") + error.what());
  } catch (...) {
    report("phrase recognition failed");
  }
}

// Waits for a press's work; its recording's earlier number, or nothing once
// the worker is to end.
std::optional<uint64_t> next_phrase_work(PhraseWork& work) {
  std::unique_lock lock(work.mutex);
  work.changed.wait(lock, [&] { return work.closing || work.running; });
  if (work.closing) return std::nullopt;
  return work.earlier_recording;
}

void end_phrase_work(PhraseWork& work) {
  { std::lock_guard lock(work.mutex); work.running = false; }
  work.changed.notify_all();
}

void run_phrase_worker(Dictation& dictation) {
  name_this_thread("sv-phrases");
  while (const auto earlier_recording = next_phrase_work(dictation.phrase_work)) {
    recognise_phrases_of_one_press(dictation, *earlier_recording);
    end_phrase_work(dictation.phrase_work);
  }
  // A pipeline may be waiting for work given but never begun.
  end_phrase_work(dictation.phrase_work);
}

void start_phrase_work(Dictation& dictation, uint64_t press, uint64_t earlier_recording) {
  // Without its worker, the whole recording is recognised at release.
  if (!dictation.phrase_worker) return;
  PhraseWork& work = dictation.phrase_work;
  {
    std::lock_guard lock(work.mutex);
    // The last dictation's work is still on a phrase (its pipeline never ran
    // to wait for it): this dictation is recognised whole at release.
    if (work.running) return;
    work.stop = false;
    work.running = true;
    work.press = press;
    work.earlier_recording = earlier_recording;
    work.phrases = {};
    work.failure.reset();
  }
  work.changed.notify_all();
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

void tell_worker(RecordingTimes& times, std::optional<DictationClock::TimePoint>& time, DictationClock::TimePoint at) {
  { std::lock_guard lock(times.mutex); time = at; }
  times.changed.notify_all();
}

// Under the edge lock: the microphone opens for a press and its phrases are
// recognised as it speaks.
void start_recording_of_press(Dictation& dictation) {
  const uint64_t earlier_recording = dictation.steps.recording_number();
  dictation.steps.start_recording();
  tell(dictation, DictationState::Recording);
  const uint64_t press = ++dictation.presses;
  start_phrase_work(dictation, press, earlier_recording);
}

void accept_press(Dictation& dictation) {
  if (dictation.busy.exchange(true, std::memory_order_acq_rel)) return;
  dictation.awaiting_release.store(true);
  start_recording_of_press(dictation);
  // Without the dictation worker the release ends the run at once (and the
  // recording is only unbounded, so that is let be).
  if (dictation.dictation_worker) tell_worker(dictation.recording, dictation.recording.began, dictation.clock.now());
}

// Under the edge lock: a waiting next press records from now.
void start_next_recording(Dictation& dictation) {
  dictation.next = Dictation::NextPress::Recording;
  dictation.next_began = dictation.clock.now();
  start_recording_of_press(dictation);
}

// Under the edge lock: a press while the run is busy, which (from a key
// held) records after it once the buffer is free, and (from a tap) is kept
// only during the paste. A second press while recording means nothing.
void take_press_while_busy(Dictation& dictation, bool held) {
  using NextPress = Dictation::NextPress;
  if (dictation.awaiting_release.load() || dictation.cancelled || dictation.next != NextPress::None) return;
  if (!held) {
    if (dictation.pasting) dictation.next = NextPress::HeldBack;
    return;
  }
  dictation.next = NextPress::Waiting;
  if (dictation.recording_taken) start_next_recording(dictation);
}

// Under the edge lock; whether the release was the next press's: before its
// recording began it drops it, while it goes on it ends it.
bool take_release_of_next(Dictation& dictation, DictationClock::TimePoint at) {
  using NextPress = Dictation::NextPress;
  switch (dictation.next) {
    case NextPress::None: return false;
    case NextPress::Waiting:
    case NextPress::HeldBack: dictation.next = NextPress::None; return true;
    case NextPress::Recording:
      end_recording(dictation);
      dictation.next = NextPress::Recorded;
      dictation.next_ended = at;
      tell(dictation, DictationState::Transcribing);
      return true;
    case NextPress::Recorded: return true;
  }
  return false;
}

// The run has taken what it needs of the recording: the buffer's memory is
// given back, and a press that waited for it records from now, unless stop()
// has begun. Once a run.
void give_back_recording(Dictation& dictation) {
  std::lock_guard lock(dictation.edges);
  if (std::exchange(dictation.recording_taken, true)) return;
  dictation.steps.release_recording();
  if (dictation.next == Dictation::NextPress::Waiting && !dictation.stopped) start_next_recording(dictation);
}

// Under the edge lock, at a run's end: the next press's recording becomes
// the dictation worker's next run, as if it had been accepted then; whether
// there was one.
bool hand_on_next_recording(Dictation& dictation) {
  if (!next_recording_began(dictation)) return false;
  const auto next = std::exchange(dictation.next, Dictation::NextPress::None);
  tell_worker(dictation.recording, dictation.recording.began, dictation.next_began);
  if (next == Dictation::NextPress::Recording) {
    dictation.awaiting_release.store(true);
  } else {
    tell_worker(dictation.recording, dictation.recording.ended, dictation.next_ended);
  }
  return true;
}

// Every run ends here, whichever way it went: note or result first, then
// busy cleared, then "ready", then a press held back during the paste; or,
// with the next press recording already, straight on to its run.
void end_run(Dictation& dictation) {
  std::lock_guard lock(dictation.edges);
  dictation.cancelled = false;
  dictation.pasting = false;
  dictation.recording_taken = false;
  if (hand_on_next_recording(dictation)) return;
  dictation.busy.store(false, std::memory_order_release);
  tell(dictation, DictationState::Ready);
  // (A press still waiting here found no worker to record after.)
  if (std::exchange(dictation.next, Dictation::NextPress::None) != Dictation::NextPress::None) accept_press(dictation);
}

// Whether the paste may begin: from here on a cancel is refused. A hand
// on the dictation key again (held while this run was processed) would
// turn Ctrl+V into Ctrl+Alt+V, and on Wayland no program can see the keys
// held: the paste waits for the key's release, which every backend reports.
bool begin_paste(Dictation& dictation) {
  std::unique_lock lock(dictation.edges);
  dictation.clock.wait_until(lock, dictation.key_changed, dictation.clock.now() + KEY_UP_WAIT,
                             [&] { return !dictation.held_again || dictation.stopped || dictation.cancelled; });
  if (dictation.cancelled) return false;
  dictation.pasting = true;
  return true;
}

void tell_kept(Dictation& dictation, bool kept) { dictation.observer.on_kept_recording(kept); }

void keep_recording(Dictation& dictation, std::vector<float> prepared) {
  { std::lock_guard lock(dictation.kept.mutex); dictation.kept.samples = std::move(prepared); }
  tell_kept(dictation, true);
}

// Words have reached the user: the recording kept from before is not needed.
void drop_kept_recording(Dictation& dictation) {
  bool dropped = false;
  {
    std::lock_guard lock(dictation.kept.mutex);
    dropped = !dictation.kept.samples.empty();
    dictation.kept.samples = {};
  }
  if (dropped) tell_kept(dictation, false);
}

// The kept recording when this run is its paste; it is kept again if
// recognition fails once more.
std::optional<std::vector<float>> take_recording_to_paste(Dictation& dictation) {
  std::optional<std::vector<float>> taken;
  {
    std::lock_guard lock(dictation.kept.mutex);
    if (!std::exchange(dictation.kept.pasting, false)) return std::nullopt;
    taken = std::exchange(dictation.kept.samples, {});
  }
  tell_kept(dictation, false);
  return taken;
}

DictationNote note_for_recognition_failure(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ModelNotDownloaded: return DictationNote::ModelNotDownloaded;
    case ErrorKind::ModelDamaged: return DictationNote::ModelDamaged;
    default: return DictationNote::TranscriptionFailed;
  }
}

void fail_recognition(Dictation& dictation, const Error& error, std::vector<float> prepared) {
  report(error.message);
  keep_recording(dictation, std::move(prepared));
  if (error.kind == ErrorKind::ModelDamaged) dictation.steps.repair_model();
  tell_unless_cancelled(dictation, note_for_recognition_failure(error.kind));
}

// The replacements go into the text the cleanup reads, so that it works with
// the user's words (a name it would otherwise "correct"), and over what it
// gives back, which may have split or re-cased them.
void deliver(Dictation& dictation, const std::string& heard, const std::string& language) {
  const std::vector<Replacement> replacements = dictation.steps.replacements();
  const std::string transcript = apply_replacements(heard, replacements);
  const CleanupChoice choice = dictation.steps.cleanup_choice();
  // With cleanup off the text goes as heard, at once: nothing to wait for.
  if (choice.mode != CleanupMode::Off) tell_unless_cancelled(dictation, DictationState::Cleaning);
  const CleanedText cleaned = dictation.steps.clean(transcript, dictation.steps.tone(), choice);
  const std::string text = deliverable_text(apply_replacements(cleaned.text, replacements));
  trace("dictation cleaned");
  if (closing(dictation) || !begin_paste(dictation)) return;
  const Delivered delivered = dictation.steps.paste(text);
  trace("dictation pasted");
  // Pasted or left on the clipboard, the words are the user's now.
  drop_kept_recording(dictation);
  if (!delivered.pasted) {
    report("paste failed: " + delivered.pasted.error().message);
    dictation.observer.on_paste_failed(delivered.shortcut);
    return;
  }
  if (!language.empty()) dictation.observer.on_language(language);
  dictation.observer.on_result(text, cleaned.by);
}

void recognise_and_deliver(Dictation& dictation, std::vector<float> prepared, const SpeechSpan& speech,
                           HeldPhrases held) {
  Result<void> recognised = held.failure ? Result<void>(*held.failure) : Result<void>();
  if (recognised) {
    recognised = recognise_rest(held.phrases, prepared, speech, recogniser(dictation));
  }
  trace("dictation transcribed");
  if (run_ends_here(dictation)) return;
  if (!recognised) {
    fail_recognition(dictation, recognised.error(), std::move(prepared));
    return;
  }
  const std::string transcript = spoken_text(held.phrases.texts);
  if (transcript.empty()) {
    tell_unless_cancelled(dictation, DictationNote::NothingHeard);
    return;
  }
  deliver(dictation, transcript, held.phrases.language);
}

void record_and_deliver(Dictation& dictation) {
  std::vector<float> prepared;
  {
    const Recording recording = dictation.steps.copy_recording(0);
    trace("dictation copied");
    prepared = dictation.steps.prepare(recording.samples, recording.sample_rate, recording.channels);
    trace("dictation prepared");
    if (too_short(recording, prepared)) {
      tell_unless_cancelled(dictation, DictationNote::TooShort);
      return;
    }
  }
  // Silence, room noise or a cough never reach the recogniser, which would
  // make up words for them; leading and trailing silence is cut off.
  const SpeechSpan speech = find_speech(prepared);
  if (!speech.heard) {
    tell_unless_cancelled(dictation, DictationNote::NothingHeard);
    return;
  }
  tell_unless_cancelled(dictation, DictationState::Transcribing);
  // The phrases recognised while the key was held; only the rest is left.
  HeldPhrases held = take_phrases(dictation);
  give_back_recording(dictation);
  if (run_ends_here(dictation)) return;
  recognise_and_deliver(dictation, std::move(prepared), speech, std::move(held));
}

// A kept recording's paste: prepared already, its speech is found as it was
// when it was recorded.
void paste_kept(Dictation& dictation, std::vector<float> prepared) {
  give_back_recording(dictation);
  tell_unless_cancelled(dictation, DictationState::Transcribing);
  const SpeechSpan speech = find_speech(prepared);
  recognise_and_deliver(dictation, std::move(prepared), speech, {});
}

void run_pipeline(Dictation& dictation) {
  trace("dictation started");
  if (cancelled(dictation)) return;
  if (auto kept = take_recording_to_paste(dictation)) {
    paste_kept(dictation, std::move(*kept));
    return;
  }
  record_and_deliver(dictation);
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
  give_back_recording(dictation);
  if (!closing(dictation)) end_run(dictation);
}

// At the limit a recording is stopped and processed as if the key had been
// let go, unless its release came first (and tells its own end).
void stop_at_the_limit(Dictation& dictation) {
  if (!dictation.awaiting_release.exchange(false)) return;
  // Read before the stop: the release delay runs from it.
  const auto stopped = dictation.clock.now();
  end_recording(dictation);
  report("recording stopped at the length limit");
  tell(dictation, DictationNote::RecordingLimit);
  tell_worker(dictation.recording, dictation.recording.ended, stopped);
}

// Waits for an accepted press, then for the end of its recording, which the
// limit brings if the release does not; when it ended, or nothing once the
// worker is to end. (A worker started only by the release is told only the
// end.)
std::optional<DictationClock::TimePoint> next_recording_end(Dictation& dictation) {
  RecordingTimes& times = dictation.recording;
  std::unique_lock lock(times.mutex);
  const auto ended = [&] { return times.closing || times.ended; };
  times.changed.wait(lock, [&] { return ended() || times.began; });
  const auto limit = times.began.value_or(DictationClock::TimePoint{}) + MAX_RECORDING;
  if (!dictation.clock.wait_until(lock, times.changed, limit, ended)) {
    lock.unlock();
    stop_at_the_limit(dictation);
    lock.lock();
    times.changed.wait(lock, ended);
  }
  if (times.closing) return std::nullopt;
  const auto end = *times.ended;
  times.began.reset();
  times.ended.reset();
  return end;
}

// The capture thread handles Stop on its own schedule: the last words reach
// the buffer only if the pipeline waits before copying it. Whether the
// worker is to go on.
bool wait_out_release_delay(Dictation& dictation, DictationClock::TimePoint ended) {
  RecordingTimes& times = dictation.recording;
  std::unique_lock lock(times.mutex);
  return !dictation.clock.wait_until(lock, times.changed, ended + RELEASE_DELAY_MS, [&] { return times.closing; });
}

void run_dictation_worker(Dictation& dictation) {
  name_this_thread("sv-dictation");
  while (const auto ended = next_recording_end(dictation)) {
    if (!wait_out_release_delay(dictation, *ended)) return;
    finish_dictation(dictation);
  }
}

// Under the edge lock: the workers not yet running are started.
void start_workers(Dictation& dictation) {
  if (!dictation.dictation_worker) {
    dictation.dictation_worker = dictation.start_thread([&dictation] { run_dictation_worker(dictation); });
  }
  if (!dictation.phrase_worker) {
    dictation.phrase_worker = dictation.start_thread([&dictation] { run_phrase_worker(dictation); });
  }
}

// Hands the end of a recording that was going on to the dictation worker;
// true when there is no worker to take it, so the caller ends the run.
bool hand_end_to_worker(Dictation& dictation, bool was_recording, DictationClock::TimePoint at) {
  if (!was_recording) return false;
  if (!dictation.dictation_worker) return true;
  tell_worker(dictation.recording, dictation.recording.ended, at);
  return false;
}

// Under the edge lock; whether the edge was the release of an accepted press
// that no worker can take. `held`: the edges of a key held (hold mode), not
// of taps.
bool take_edge(Dictation& dictation, platform::KeyState key_state, bool held) {
  std::lock_guard lock(dictation.edges);
  if (dictation.stopped) return false;
  start_workers(dictation);
  if (key_state == platform::KeyState::Pressed) {
    dictation.busy.load() ? take_press_while_busy(dictation, held) : accept_press(dictation);
    return false;
  }
  // Read before the stop: the release delay runs from it.
  const auto released = dictation.clock.now();
  if (take_release_of_next(dictation, released)) return false;
  const bool was_recording = dictation.awaiting_release.exchange(false);
  end_recording(dictation);
  return hand_end_to_worker(dictation, was_recording, released);
}

// A dictation whose worker could not start ends at once, so busy never sticks.
void abandon_run(Dictation& dictation) {
  report("cannot start the dictation thread");
  end_run(dictation);
}

void take_edge_as_given(Dictation& dictation, platform::KeyState key_state, bool held) {
  // Outside the lock: ending the run takes it.
  if (take_edge(dictation, key_state, held)) abandon_run(dictation);
}

// Under the edge lock; whether the cancelled run was a recording that no
// worker will end. A recording going on ends as its release would end it,
// and its run then finds itself cancelled.
bool take_cancel(Dictation& dictation) {
  std::lock_guard lock(dictation.edges);
  if (dictation.stopped || !dictation.busy.load() || dictation.pasting || dictation.cancelled) return false;
  dictation.cancelled = true;
  dictation.key_changed.notify_all();  // a paste waiting for the key is not to come
  tell(dictation, DictationNote::Cancelled);
  // The next press's recording, if it began, is the one the microphone
  // holds now: dropped below with this one.
  dictation.next = Dictation::NextPress::None;
  const bool was_recording = dictation.awaiting_release.exchange(false);
  const auto ended = dictation.clock.now();
  dictation.steps.drop_recording();
  stop_phrase_work(dictation.phrase_work);
  return hand_end_to_worker(dictation, was_recording, ended);
}

void close_workers(Dictation& dictation) {
  { std::lock_guard lock(dictation.recording.mutex); dictation.recording.closing = true; }
  dictation.recording.changed.notify_all();
  {
    std::lock_guard lock(dictation.phrase_work.mutex);
    dictation.phrase_work.closing = true;
    dictation.phrase_work.stop = true;
  }
  dictation.phrase_work.changed.notify_all();
}

// In hold mode, a press that comes once the run's recording has ended
// (which the busy rule turns away) holds the key again until the next
// release. (Toggle mode's presses are taps, and some sources of them send
// no releases at all.)
void note_key_edge(Dictation& dictation, platform::KeyState key_state) {
  {
    std::lock_guard lock(dictation.edges);
    dictation.held_again = key_state == platform::KeyState::Pressed && dictation.busy.load() &&
                           !dictation.awaiting_release.load();
  }
  dictation.key_changed.notify_all();
}

}  // namespace

std::optional<std::thread> start_thread(std::function<void()> fn) {
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void on_dictation_shortcut(Dictation& dictation, platform::KeyState key_state) {
  if (dictation.steps.key_mode() == KeyMode::Hold) {
    note_key_edge(dictation, key_state);
    return take_edge_as_given(dictation, key_state, true);
  }
  if (key_state == platform::KeyState::Pressed) on_dictation_toggle(dictation);
}

bool paste_kept_recording(Dictation& dictation) {
  std::lock_guard lock(dictation.edges);
  if (dictation.stopped) return false;
  start_workers(dictation);
  if (!dictation.dictation_worker) return false;
  {
    std::lock_guard kept(dictation.kept.mutex);
    if (dictation.kept.samples.empty() || dictation.busy.exchange(true, std::memory_order_acq_rel)) return false;
    dictation.kept.pasting = true;
  }
  // No capture to wait for: the worker starts at once, with the busy rule
  // keeping the hot key's presses out until "ready".
  tell_worker(dictation.recording, dictation.recording.ended, dictation.clock.now() - RELEASE_DELAY_MS);
  return true;
}

void on_dictation_toggle(Dictation& dictation) {
  const bool recording = dictation.awaiting_release.load();
  take_edge_as_given(dictation, recording ? platform::KeyState::Released : platform::KeyState::Pressed, false);
}

void cancel_dictation(Dictation& dictation) {
  // Outside the lock: ending the run takes it.
  if (take_cancel(dictation)) end_run(dictation);
}

void Dictation::stop() {
  std::optional<std::thread> workers[2];
  {
    std::lock_guard lock(edges);
    stopped = true;
    key_changed.notify_all();
    if (awaiting_release.exchange(false) || next == NextPress::Recording) end_recording(*this);
    workers[0] = std::exchange(dictation_worker, std::nullopt);
    workers[1] = std::exchange(phrase_worker, std::nullopt);
  }
  close_workers(*this);
  for (auto& worker : workers) {
    if (worker) worker->join();
  }
}

}  // namespace sorrelvane
