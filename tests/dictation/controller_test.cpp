#include "dictation/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <utility>

#include "audio/audio_command.h"
#include "audio/voice_activity.h"
#include "common/channel.h"
#include "dictation/page_events.h"
#include "tests/common/eventually.h"
#include "tests/common/recording_events.h"
#include "tests/common/synthetic_sound.h"
#include "tests/dictation/fake_clock.h"

namespace sorrelvane {
namespace {

using Events = std::vector<RecordingEvents::Event>;
using platform::KeyState;

// Payloads are compared as raw JSON, so state("ready") carries the quotes with it. Nothing is
// escaped here: a text with quotes or backslashes has to be written out in its JSON form.
RecordingEvents::Event state(const char* s) { return {"sv-state", std::string("\"") + s + "\""}; }
RecordingEvents::Event note(const char* s) { return {"sv-note", std::string("\"") + s + "\""}; }
RecordingEvents::Event result(const char* s) { return {"sv-result", std::string("\"") + s + "\""}; }

const Events DELIVERED{state("recording"), state("transcribing"), state("cleaning"), result("clean: hello there"),
                       state("ready")};

// What came before a dictation, then that dictation's events.
Events then_delivered(Events before) {
  before.insert(before.end(), DELIVERED.begin(), DELIVERED.end());
  return before;
}

// A controller wired to fakes: 1 s of voice-like sound, mono at 16 kHz, a transcript,
// a cleanup service chosen that answers, a cleanup that tags its input with
// who cleaned it, and a paste that succeeds.
struct Fixture {
  Sender<AudioCommand> tx;
  Receiver<AudioCommand> rx;
  std::string tone = "auto";
  RecordingEvents events;
  PageEvents page{events};
  FakeClock clock;
  Dictation dictation;
  Recording recording{voiced_syllables(0.7f), 16000, 1};
  Result<Transcript> transcript = Transcript{"hello there"};
  size_t transcribed_samples = 0;
  Result<void> paste_result;
  PasteShortcut paste_shortcut = PasteShortcut::ControlV;
  std::vector<std::string> pasted;
  std::vector<std::string> cleaned_with_tone;
  CleanupChoice choice{CleanupMode::Service, "http://service.test", ""};
  CleanedBy cleaned_by = CleanedBy::Service;
  int choices_read = 0;
  std::vector<CleanupChoice> cleaned_with_choice;
  int repairs = 0;
  KeyMode key_mode = KeyMode::Hold;
  int releases = 0;

  Fixture() : Fixture(make_channel<AudioCommand>()) {}
  explicit Fixture(std::pair<Sender<AudioCommand>, Receiver<AudioCommand>> channel)
      : tx(std::move(channel.first)), rx(std::move(channel.second)), dictation{page, steps(), clock} {}

  DictationSteps steps() {
    return {
        [this](size_t) { return recording; },
        [] { return uint64_t{0}; },  // the same as the recording's: no phrase is looked for
        [](std::span<const float> samples, uint32_t, uint16_t) { return std::vector<float>(samples.begin(), samples.end()); },
        [] { return true; },
        [this](ModelProgress&, std::span<const float> samples, std::span<const float>) {
          transcribed_samples = samples.size();
          return transcript;
        },
        [this] {
          ++choices_read;
          return choice;
        },
        [this](const std::string& raw, const std::string& tone, const CleanupChoice& chosen) {
          cleaned_with_tone.push_back(tone);
          cleaned_with_choice.push_back(chosen);
          switch (cleaned_by) {
            case CleanedBy::Service: return CleanedText{"clean: " + raw, cleaned_by};
            case CleanedBy::Rules:
            case CleanedBy::RulesInsteadOfService: return CleanedText{"rules: " + raw, cleaned_by};
            case CleanedBy::Nobody: break;
          }
          return CleanedText{raw, cleaned_by};
        },
        [this](const std::string& text) {
          pasted.push_back(text);
          return Delivered{paste_result, paste_shortcut};
        },
        [this] { tx.send(AudioCommand::Start); },
        [this] { tx.send(AudioCommand::Stop); },
        [this] { return tone; },
        [this] { ++repairs; },
        [this] { tx.send(AudioCommand::Drop); },
        [this] { return key_mode; },
        [this] { ++releases; },
    };
  }

  // The edge that ends a recording: its release, or in toggle mode the next press.
  KeyState ending_edge() const { return key_mode == KeyMode::Hold ? KeyState::Released : KeyState::Pressed; }

  // The release delay passes on the clock; the run is the `run`th.
  void release_and_finish(size_t run = 1) {
    on_dictation_shortcut(dictation, ending_edge());
    clock.advance(RELEASE_DELAY_MS);
    EXPECT_TRUE(events.wait_for_ready(run));
  }
  Events dictate(size_t run = 1) {
    on_dictation_shortcut(dictation, KeyState::Pressed);
    release_and_finish(run);
    return events.events();
  }
};

struct OutcomeCase {
  const char* name;
  std::function<void(Fixture&)> arrange;
  Events expected;
  const char* stderr_text;
  // Whether the recording is kept for a later paste, and the model repaired.
  bool kept = false;
  int repairs = 0;
};

class OutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, BroadcastsTheEventsOfEachOutcomeInOrder) {
  Fixture f;
  GetParam().arrange(f);
  testing::internal::CaptureStderr();
  Events events = f.dictate();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().stderr_text);
  EXPECT_EQ(events, GetParam().expected);
  EXPECT_FALSE(f.dictation.busy.load());
  EXPECT_EQ(!f.dictation.kept.samples.empty(), GetParam().kept);
  EXPECT_EQ(f.repairs, GetParam().repairs);
  EXPECT_EQ(f.releases, 1) << "every run's end gives its recording's memory back";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTest,
    testing::Values(
        OutcomeCase{"TooShort", [](Fixture& f) { f.recording.samples.resize(100); },
                    {state("recording"), note("Too short \u2014 hold while you speak."), state("ready")},
                    ""},
        OutcomeCase{"RecognitionFailed",
                    [](Fixture& f) { f.transcript = make_error("whisper full: recognition failed with result code -6"); },
                    {state("recording"), state("transcribing"), note("Transcription failed."), state("ready")},
                    "sorrelvane: whisper full: recognition failed with result code -6\n", true},
        OutcomeCase{"ModelNotDownloaded",
                    [](Fixture& f) {
                      f.transcript = make_error("model download: couldn't connect", ErrorKind::ModelNotDownloaded);
                    },
                    {state("recording"), state("transcribing"),
                     note("Speech model not downloaded \u2014 check the network"), state("ready")},
                    "sorrelvane: model download: couldn't connect\n", true},
        OutcomeCase{"ModelDamaged",
                    [](Fixture& f) {
                      f.transcript = make_error("model file m.bin: truncated at byte 47", ErrorKind::ModelDamaged);
                    },
                    {state("recording"), state("transcribing"),
                     note("Speech model damaged \u2014 downloading it again"), state("ready")},
                    "sorrelvane: model file m.bin: truncated at byte 47\n", true, 1},
        OutcomeCase{"NothingHeard", [](Fixture& f) { f.transcript = Transcript{std::string("[BLANK_AUDIO]")}; },
                    {state("recording"), state("transcribing"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"EmptyTranscript", [](Fixture& f) { f.transcript = Transcript{std::string()}; },
                    {state("recording"), state("transcribing"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"OnlySoundNotes", [](Fixture& f) { f.transcript = Transcript{std::string(" (coughs) [Music] *sigh*")}; },
                    {state("recording"), state("transcribing"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"OnlyPunctuation", [](Fixture& f) { f.transcript = Transcript{std::string(" ... -")}; },
                    {state("recording"), state("transcribing"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"LoneYou", [](Fixture& f) { f.transcript = Transcript{std::string(" You.")}; },
                    {state("recording"), state("transcribing"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"Silence", [](Fixture& f) { f.recording.samples.assign(16000, 0.0f); },
                    {state("recording"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"RoomNoise", [](Fixture& f) { f.recording.samples = room_noise(2); },
                    {state("recording"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"Cough", [](Fixture& f) { f.recording.samples = cough(2); },
                    {state("recording"), note("Didn't catch anything."), state("ready")},
                    ""},
        OutcomeCase{"PasteFailed", [](Fixture& f) { f.paste_result = make_error("key: no display"); },
                    {state("recording"), state("transcribing"), state("cleaning"),
                     note("Copied to clipboard \u2014 press Ctrl+V to paste."), state("ready")},
                    "sorrelvane: paste failed: key: no display\n"},
        // The note names the shortcut of the window the text was meant for.
        OutcomeCase{"PasteFailedInATerminal",
                    [](Fixture& f) {
                      f.paste_result = make_error("clipboard: no application read the text within 3 s");
                      f.paste_shortcut = PasteShortcut::ControlShiftV;
                    },
                    {state("recording"), state("transcribing"), state("cleaning"),
                     note("Copied to clipboard \u2014 press Ctrl+Shift+V to paste."), state("ready")},
                    "sorrelvane: paste failed: clipboard: no application read the text within 3 s\n"},
        OutcomeCase{"Delivered", [](Fixture&) {},
                    {state("recording"), state("transcribing"), state("cleaning"), result("clean: hello there"),
                     state("ready")},
                    ""},
        OutcomeCase{"ServiceFailedAndTheRulesCleaned",
                    [](Fixture& f) { f.cleaned_by = CleanedBy::RulesInsteadOfService; },
                    {state("recording"), state("transcribing"), state("cleaning"),
                     {"sv-uncleaned", "\"cleaned on this machine\""}, result("rules: hello there"), state("ready")},
                    ""},
        OutcomeCase{"BuiltIn",
                    [](Fixture& f) {
                      f.choice = {};
                      f.cleaned_by = CleanedBy::Rules;
                    },
                    {state("recording"), state("transcribing"), state("cleaning"), result("rules: hello there"),
                     state("ready")},
                    ""},
        // The page gets the text as one JSON string, non-ASCII as it is.
        OutcomeCase{"ResultIsOneJsonString",
                    [](Fixture& f) { f.transcript = Transcript{std::string("He said \"hi\" \u2013 na\u00efve\\ok")}; },
                    {state("recording"), state("transcribing"), state("cleaning"),
                     {"sv-result", R"("clean: He said \"hi\" – naïve\\ok")"}, state("ready")},
                    ""},
        // The pill's language badge comes with the result, just before it.
        OutcomeCase{"LanguageJustBeforeTheResult", [](Fixture& f) { f.transcript = Transcript{"hallo da", "de"}; },
                    {state("recording"), state("transcribing"), state("cleaning"), {"sv-language", R"("de")"},
                     result("clean: hallo da"), state("ready")},
                    ""},
        // The cleanup gets the user's words, and its text gets the rules
        // again: here they re-case the stand-in cleaner's own "clean".
        OutcomeCase{"ReplacementsBeforeAndAfterTheCleanup",
                    [](Fixture& f) {
                      f.transcript = Transcript{"ask sorrel vane"};
                      f.dictation.steps.replacements = [] {
                        return std::vector<Replacement>{{"sorrel vane", "Sorrelvane"}, {"clean", "Tidy"}};
                      };
                    },
                    {state("recording"), state("transcribing"), state("cleaning"), result("Tidy: ask Sorrelvane"),
                     state("ready")},
                    ""},
        // Nothing to wait for: no "cleaning".
        OutcomeCase{"CleanupOff",
                    [](Fixture& f) {
                      f.choice = {CleanupMode::Off, "", ""};
                      f.cleaned_by = CleanedBy::Nobody;
                    },
                    {state("recording"), state("transcribing"), result("hello there"), state("ready")},
                    ""}),
    [](const auto& info) { return info.param.name; });

// The choice is read once per dictation, as it reaches cleanup, and that very
// choice is what cleans it.
TEST(ControllerTest, EachDictationCleansWithTheChoiceInEffectThen) {
  Fixture f;
  f.dictate();
  f.choice = {CleanupMode::BuiltIn, "", ""};
  f.dictate(2);
  EXPECT_EQ(f.choices_read, 2);
  EXPECT_EQ(f.cleaned_with_choice,
            (std::vector<CleanupChoice>{{CleanupMode::Service, "http://service.test", ""}, {CleanupMode::BuiltIn, "", ""}}));
}

// The words of a recording that could not be recognised are not lost: the
// tray's paste recognises, cleans and pastes it like a dictation, once.
TEST(KeptRecordingTest, IsPastedOnceTheModelIsThere) {
  Fixture f;
  f.recording.samples = voiced_syllables(0.9f);
  f.transcript = make_error("model download: couldn't connect", ErrorKind::ModelNotDownloaded);
  testing::internal::CaptureStderr();
  f.dictate();
  (void)testing::internal::GetCapturedStderr();
  const size_t recognised_then = f.transcribed_samples;
  f.transcript = Transcript{std::string("kept words")};
  ASSERT_TRUE(paste_kept_recording(f.dictation));
  ASSERT_TRUE(f.events.wait_for_ready(2));
  const Events events = f.events.events();
  EXPECT_EQ(Events(events.begin() + 4, events.end()),
            (Events{state("transcribing"), state("cleaning"), result("clean: kept words"), state("ready")}));
  EXPECT_EQ(f.transcribed_samples, recognised_then) << "the same speech";
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: kept words"});
  EXPECT_TRUE(f.dictation.kept.samples.empty());
  EXPECT_FALSE(paste_kept_recording(f.dictation)) << "pasted once";
  EXPECT_FALSE(f.dictation.busy.load());
}

TEST(KeptRecordingTest, FailingAgainKeepsItAndADeliveredDictationDropsIt) {
  Fixture f;
  f.transcript = make_error("whisper full: recognition failed with result code -6");
  testing::internal::CaptureStderr();
  f.dictate();
  ASSERT_TRUE(paste_kept_recording(f.dictation));
  ASSERT_TRUE(f.events.wait_for_ready(2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sorrelvane: whisper full: recognition failed with result code -6\n"
            "sorrelvane: whisper full: recognition failed with result code -6\n");
  EXPECT_FALSE(f.dictation.kept.samples.empty()) << "kept after the second failure";
  f.transcript = Transcript{std::string("hello there")};
  f.dictate(3);
  EXPECT_TRUE(f.dictation.kept.samples.empty()) << "the words of a later dictation were delivered";
  EXPECT_FALSE(paste_kept_recording(f.dictation));
}

TEST(KeptRecordingTest, IsNotPastedWhileADictationRuns) {
  Fixture f;
  f.transcript = make_error("whisper full: recognition failed with result code -6");
  testing::internal::CaptureStderr();
  f.dictate();
  (void)testing::internal::GetCapturedStderr();
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  EXPECT_FALSE(paste_kept_recording(f.dictation));
  f.transcript = Transcript{std::string("hello there")};
  f.release_and_finish(2);
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: hello there"});
}

TEST(ControllerTest, PostsStartOnPressAndStopOnRelease) {
  Fixture f;
  f.dictate();
  EXPECT_EQ(f.rx.recv(), AudioCommand::Start);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Stop);
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: hello there"});
}

// The recording lasts 3 s, but recognition should get 0.98 s of speech plus 0.25 s on either side,
// 1.48 s in all.
TEST(ControllerTest, RecognisesOnlyTheSpeechWithAQuarterSecondAround) {
  Fixture f;
  f.recording.samples = voiced_syllables(0.98f, 1.0f);
  // Fills the recording up with zero samples, so there is silence after the speech to cut off.
  f.recording.samples.resize(sample_count(3));
  f.dictate();
  // The two frames of slack allow one for each end of the speech, since it is located in whole
  // voice-activity frames.
  EXPECT_NEAR(static_cast<double>(f.transcribed_samples), sample_count(0.98f + 0.5f), 2 * VAD_FRAME_SAMPLES);
}

TEST(ControllerTest, WordsAroundASoundNoteAreDelivered) {
  Fixture f;
  f.transcript = Transcript{std::string("(laughs) Thank you, you too.")};
  f.dictate();
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: (laughs) Thank you, you too."});
}

// A key held past the limit: the recording stops, the pill says so, and what
// was recorded is delivered; the late release changes nothing.
// (The next dictation shows that the late release started nothing.)
TEST(ControllerTest, RecordingStopsAtTheLengthLimit) {
  Fixture f;
  testing::internal::CaptureStderr();
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.clock.advance(MAX_RECORDING - std::chrono::milliseconds(1));
  EXPECT_EQ(f.rx.recv(), AudioCommand::Start);
  f.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(f.rx.recv(), AudioCommand::Stop);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(f.events.wait_for_ready());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorrelvane: recording stopped at the length limit\n");
  const Events limited{state("recording"), note("Recording stopped at 10 minutes."), state("transcribing"),
                       state("cleaning"), result("clean: hello there"), state("ready")};
  EXPECT_EQ(f.events.events(), limited);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS * 2);
  EXPECT_EQ(f.dictate(2), then_delivered(limited));
  EXPECT_EQ(f.pasted.size(), 2u);
}

// The limit counts from each press: the first dictation's is over once it
// has been let go, and the second's is its own.
TEST(ControllerTest, ReleaseBeforeTheLimitEndsTheWatch) {
  Fixture f;
  f.dictate();
  EXPECT_TRUE(eventually([&] { return f.clock.timed_waits() == 0; })) << "no wait for the limit is left";
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.clock.advance(MAX_RECORDING - RELEASE_DELAY_MS);  // past the first press's limit
  f.release_and_finish(2);
  // recording, transcribing, cleaning, result, ready, twice
  EXPECT_EQ(f.events.events().size(), 10u);
  EXPECT_EQ(f.pasted.size(), 2u);
}

TEST(ControllerTest, BlankMarkerAmongWordsDiscardsTheWholeTranscript) {
  Fixture f;
  f.transcript = Transcript{std::string("so [Blank_Audio] then")};
  f.dictate();
  EXPECT_TRUE(f.pasted.empty());
}

// (Each time, the next dictation shows that nothing else was started.)
TEST(ControllerTest, PressesWhileBusyAndTheirReleasesChangeNothing) {
  Fixture f;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  // A press let go before the run has taken its recording (within the
  // release delay) is dropped; its release starts no second run.
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(f.events.wait_for_ready());
  f.clock.advance(RELEASE_DELAY_MS * 2);
  EXPECT_EQ(f.events.events(), DELIVERED);
  EXPECT_EQ(f.dictate(2), then_delivered(DELIVERED));
  EXPECT_EQ(f.pasted.size(), 2u);
}

TEST(ControllerTest, ASecondPressWhileRecordingIsIgnored) {
  Fixture f;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.release_and_finish();
  EXPECT_EQ(f.events.events(), DELIVERED);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Start);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Stop) << "the ignored press posted nothing";
}

TEST(ControllerTest, TogglesStartAndStopADictationAndOneWhileBusyIsIgnored) {
  Fixture f;
  on_dictation_toggle(f.dictation);
  on_dictation_toggle(f.dictation);
  // Within the release delay: the run is busy, so this press starts nothing,
  // and the next toggle is a press again, not a second release.
  on_dictation_toggle(f.dictation);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(f.events.wait_for_ready());
  f.clock.advance(RELEASE_DELAY_MS * 2);
  EXPECT_EQ(f.events.events(), DELIVERED);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Start);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Stop);
  EXPECT_FALSE(f.dictation.awaiting_release.load());
  on_dictation_toggle(f.dictation);
  on_dictation_toggle(f.dictation);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(f.events.wait_for_ready(2));
  EXPECT_EQ(f.events.events(), then_delivered(DELIVERED));
}

TEST(ControllerTest, ReleaseWithoutPressStartsNoPipeline) {
  Fixture f;
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS * 2);
  EXPECT_TRUE(f.events.events().empty());
  EXPECT_EQ(f.rx.recv(), AudioCommand::Stop);
  EXPECT_EQ(f.dictate(), DELIVERED);
}

// The capture thread handles Stop on its own schedule: the last words reach
// the buffer only if the pipeline waits before copying it.
TEST(ControllerTest, RecordingIsCopiedNoSoonerThan150MsAfterTheRelease) {
  Fixture f;
  DictationClock::TimePoint copied;
  f.dictation.steps.copy_recording = [&](size_t) {
    copied = f.clock.now();
    return f.recording;
  };
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  const auto released = f.clock.now();
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(std::chrono::milliseconds(149));
  f.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(f.events.wait_for_ready());
  EXPECT_GE(copied - released, std::chrono::milliseconds(150));
}

// A press that sees "ready" must be accepted: busy is already clear then.
TEST(ControllerTest, BusyIsClearedBeforeReadyAndNotBefore) {
  Fixture f;
  std::vector<bool> busy_at_emission;
  // Notes the flag at the moment of each event; reading it after the run would show just its final
  // value.
  f.events.on_emit = [&] { busy_at_emission.push_back(f.dictation.busy.load()); };
  Events events = f.dictate();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(events.size(), busy_at_emission.size());
  // For the five events of a plain run the flags should be true four times and then false: busy is
  // set before "recording" goes out and cleared before "ready" does.
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(busy_at_emission[i], events[i] != state("ready")) << events[i].first << " " << events[i].second;
}

// How many results the page has been told; read while the workers run (the
// events are kept under a lock, the fixture's lists are not).
size_t results_told(Fixture& f) {
  const Events events = f.events.events();
  return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                           [](const auto& event) { return event.first == "sv-result"; }));
}

// A paste step whose first paste waits for the test to let it finish.
struct HeldPaste {
  std::promise<void> entered;
  std::promise<void> finish;
  bool held = false;
  explicit HeldPaste(Fixture& f) {
    f.dictation.steps.paste = [this, &f](const std::string& text) {
      f.pasted.push_back(text);
      if (!std::exchange(held, true)) {
        entered.set_value();
        finish.get_future().wait();
      }
      return Delivered{};
    };
  }
};

// during_paste holds the edges played while the paste is held, in order; second_run says whether a
// new recording should follow.
struct HeldBackCase {
  const char* name;
  std::vector<KeyState> during_paste;
  bool second_run;
};
// GoogleTest finds this by argument type and prints the case's name in messages instead of the
// bytes of the struct.
void PrintTo(const HeldBackCase& c, std::ostream* out) { *out << c.name; }

class TapDuringPaste : public testing::TestWithParam<HeldBackCase> {};

// In toggle mode a press during the paste starts the next recording once the
// run has ended; releases mean nothing there.
TEST_P(TapDuringPaste, IsHeldBackUntilTheRunHasEnded) {
  Fixture f;
  f.key_mode = KeyMode::Toggle;
  HeldPaste paste(f);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, f.ending_edge());
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_EQ(paste.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (KeyState edge : GetParam().during_paste) on_dictation_shortcut(f.dictation, edge);
  const size_t before_end = f.events.events().size();
  paste.finish.set_value();
  ASSERT_TRUE(f.events.wait_for_ready());

  Events expected{state("recording"), state("transcribing"), state("cleaning"), result("clean: hello there"),
                  state("ready")};
  EXPECT_EQ(before_end, 3u) << "nothing is sent while the paste is under way";
  if (GetParam().second_run) expected.push_back(state("recording"));
  EXPECT_TRUE(eventually([&] { return f.events.events().size() >= expected.size(); }));
  EXPECT_EQ(f.events.events(), expected);
  EXPECT_EQ(f.dictation.busy.load(), GetParam().second_run);
  if (GetParam().second_run) {  // tapped again: too short to paste
    f.recording.samples.resize(100);
    f.release_and_finish(2);
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, TapDuringPaste,
                         testing::Values(HeldBackCase{"Press", {KeyState::Pressed}, true},
                                         HeldBackCase{"Tap", {KeyState::Pressed, KeyState::Released}, true},
                                         HeldBackCase{"ReleaseAlone", {KeyState::Released}, false}),
                         [](const auto& info) { return info.param.name; });

// What a second hold, once the run's recording is over, comes to: with the
// hand on the key, Ctrl+V would be another chord, so the paste waits for the
// key's release; the hold is recorded from the moment the run has taken its
// own recording, and is the next dictation, pasted after the first.
struct SecondHoldCase {
  const char* name;
  bool during_paste;  // else while the run is processed
};
void PrintTo(const SecondHoldCase& c, std::ostream* out) { *out << c.name; }

class SecondHold : public testing::TestWithParam<SecondHoldCase> {};

TEST_P(SecondHold, IsRecordedAndPastedAfterTheRun) {
  Fixture f;
  std::optional<HeldPaste> paste;
  if (GetParam().during_paste) paste.emplace(f);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  if (paste) {
    f.clock.advance(RELEASE_DELAY_MS);
    ASSERT_EQ(paste->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  on_dictation_shortcut(f.dictation, KeyState::Pressed);  // held again
  if (paste) {
    paste->finish.set_value();
    ASSERT_TRUE(eventually([&] { return f.dictation.awaiting_release.load(); })) << "the run ended on the next";
  } else {
    f.clock.advance(RELEASE_DELAY_MS);
    ASSERT_TRUE(eventually([&] { return f.events.events().size() == 3 && f.clock.timed_waits() > 0; }));
    EXPECT_EQ(f.pasted, std::vector<std::string>{}) << "the paste waits for the key";
  }
  on_dictation_shortcut(f.dictation, KeyState::Released);
  ASSERT_TRUE(eventually([&] { return results_told(f) == 1; })) << "the first is pasted";
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(f.events.wait_for_ready());

  EXPECT_EQ(f.pasted, (std::vector<std::string>{"clean: hello there", "clean: hello there"}));
  const Events processed{state("recording"), state("transcribing"), state("recording"), state("transcribing"),
                         result("clean: hello there")};
  const Events pasting{state("recording"), state("transcribing"), state("cleaning"), state("recording"),
                       result("clean: hello there")};
  Events expected = GetParam().during_paste ? pasting : processed;
  expected.insert(expected.end(), {state("transcribing"), state("cleaning"), result("clean: hello there"),
                                   state("ready")});
  EXPECT_EQ(f.events.events(), expected);
  for (AudioCommand command : {AudioCommand::Start, AudioCommand::Stop, AudioCommand::Start, AudioCommand::Stop}) {
    EXPECT_EQ(f.rx.recv(), command);
  }
  EXPECT_EQ(f.releases, 2);
}

INSTANTIATE_TEST_SUITE_P(When, SecondHold,
                         testing::Values(SecondHoldCase{"WhileProcessed", false}, SecondHoldCase{"DuringThePaste", true}),
                         [](const auto& info) { return info.param.name; });

// While it waits the dictation can still be cancelled, and the second
// recording goes with it.
TEST(ControllerTest, APasteWaitingForTheKeyCanBeCancelled) {
  Fixture f;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(eventually([&] { return f.events.events().size() == 3 && f.clock.timed_waits() > 0; }));
  cancel_dictation(f.dictation);
  ASSERT_TRUE(f.events.wait_for_ready());
  EXPECT_EQ(f.pasted, std::vector<std::string>{});
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS * 2);
  EXPECT_FALSE(f.dictation.busy.load()) << "the second hold's release starts no run";
  EXPECT_EQ(f.events.events().back(), state("ready"));
}

// ... but not for ever: a key whose release never comes lets it go at last;
// the second hold still records, as the next dictation.
TEST(ControllerTest, APasteWaitsForTheKeysReleaseOnlySoLong) {
  Fixture f;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(eventually([&] { return f.events.events().size() == 3 && f.clock.timed_waits() > 0; }));
  f.clock.advance(KEY_UP_WAIT);
  ASSERT_TRUE(eventually([&] { return results_told(f) == 1 && f.dictation.awaiting_release.load(); }));
  EXPECT_TRUE(f.dictation.busy.load());
  f.release_and_finish();
  EXPECT_EQ(f.pasted.size(), 2u);
}

// In toggle mode a press starts the dictation, the next ends it, and the
// key's releases change nothing.
TEST(ToggleModeTest, APressStartsTheNextEndsAndReleasesAreIgnored) {
  Fixture f;
  f.key_mode = KeyMode::Toggle;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS * 2);
  EXPECT_EQ(f.events.events(), Events{state("recording")});
  EXPECT_TRUE(f.dictation.awaiting_release.load()) << "still recording after the release";
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(f.events.wait_for_ready());
  EXPECT_EQ(f.events.events(), DELIVERED);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Start);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Stop);
  EXPECT_EQ(f.dictate(2), then_delivered(DELIVERED));
  EXPECT_EQ(f.pasted.size(), 2u);
}

// (The next dictation shows that the ignored press started nothing.)
TEST(ToggleModeTest, APressWhileBusyIsIgnoredAndTheNextPressStartsAgain) {
  Fixture f;
  f.key_mode = KeyMode::Toggle;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);  // within the release delay: busy
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_TRUE(f.events.wait_for_ready());
  f.clock.advance(RELEASE_DELAY_MS * 2);
  EXPECT_EQ(f.events.events(), DELIVERED);
  EXPECT_FALSE(f.dictation.awaiting_release.load());
  EXPECT_EQ(f.dictate(2), then_delivered(DELIVERED));
}

// A step that waits, once, for the test to let it go on.
struct Gate {
  std::promise<void> entered, finish;
  void pass() {
    entered.set_value();
    finish.get_future().wait();
  }
};

struct CancelCase {
  const char* name;
  // Holds a step of the pipeline on the gate; none cancels while recording.
  std::function<void(Fixture&, Gate&)> hold_step;
  Events before_cancel;
  std::vector<AudioCommand> audio;
};
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class CancelTest : public testing::TestWithParam<CancelCase> {};

// The pill says so at once; nothing is cleaned or pasted, the recording is
// dropped, the run ends with "ready", and the next press dictates as ever.
TEST_P(CancelTest, EndsTheRunWithNothingPasted) {
  Fixture f;
  Gate gate;
  const bool held = GetParam().hold_step != nullptr;
  if (held) {
    GetParam().hold_step(f, gate);
    on_dictation_shortcut(f.dictation, KeyState::Pressed);
    on_dictation_shortcut(f.dictation, KeyState::Released);
    f.clock.advance(RELEASE_DELAY_MS);
    ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  } else {
    on_dictation_shortcut(f.dictation, KeyState::Pressed);
  }
  cancel_dictation(f.dictation);
  Events cancelled = GetParam().before_cancel;
  cancelled.push_back(note("Cancelled"));
  EXPECT_EQ(f.events.events(), cancelled);
  if (held) {
    gate.finish.set_value();
  } else {
    on_dictation_shortcut(f.dictation, KeyState::Released);  // the key let go after Escape
    f.clock.advance(RELEASE_DELAY_MS);
  }
  ASSERT_TRUE(f.events.wait_for_ready());
  cancelled.push_back(state("ready"));
  EXPECT_EQ(f.events.events(), cancelled);
  EXPECT_TRUE(f.pasted.empty());
  for (AudioCommand command : GetParam().audio) EXPECT_EQ(f.rx.recv(), command);
  EXPECT_FALSE(f.dictation.busy.load());
  f.dictation.steps = f.steps();
  EXPECT_EQ(f.dictate(2), then_delivered(cancelled));
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: hello there"});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CancelTest,
    testing::Values(
        CancelCase{"WhileRecording", nullptr, {state("recording")},
                   {AudioCommand::Start, AudioCommand::Drop, AudioCommand::Stop}},
        // The recognition runs to its end; its text is thrown away.
        CancelCase{"WhileTranscribing",
                   [](Fixture& f, Gate& gate) {
                     f.dictation.steps.transcribe = [&gate](ModelProgress&, std::span<const float>, std::span<const float>) {
                       gate.pass();
                       return Result<Transcript>(Transcript{"words"});
                     };
                   },
                   {state("recording"), state("transcribing")},
                   {AudioCommand::Start, AudioCommand::Stop, AudioCommand::Drop}},
        CancelCase{"WhileCleaning",
                   [](Fixture& f, Gate& gate) {
                     f.dictation.steps.clean = [&gate](const std::string& raw, const std::string&, const CleanupChoice&) {
                       gate.pass();
                       return CleanedText{raw, CleanedBy::Service};
                     };
                   },
                   {state("recording"), state("transcribing"), state("cleaning")},
                   {AudioCommand::Start, AudioCommand::Stop, AudioCommand::Drop}}),
    [](const auto& info) { return info.param.name; });

// Escape at any other time is no cancel: before any dictation, after one,
// and once the paste has begun, when the text is on its way.
TEST(CancelTest, DoesNothingWhenNoDictationRunsOrOnceThePasteHasBegun) {
  Fixture f;
  cancel_dictation(f.dictation);
  EXPECT_TRUE(f.events.events().empty());
  f.dictate();
  cancel_dictation(f.dictation);
  EXPECT_EQ(f.events.events(), DELIVERED);

  HeldPaste paste(f);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_EQ(paste.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  cancel_dictation(f.dictation);
  paste.finish.set_value();
  ASSERT_TRUE(f.events.wait_for_ready(2));
  EXPECT_EQ(f.events.events(), then_delivered(DELIVERED));
  EXPECT_EQ(f.pasted.size(), 2u);
  for (AudioCommand command : {AudioCommand::Start, AudioCommand::Stop, AudioCommand::Start, AudioCommand::Stop})
    EXPECT_EQ(f.rx.recv(), command) << "no recording dropped";
}

TEST(ControllerTest, ToneChangedBeforeCleanupApplies) {
  Fixture f;
  f.dictation.steps.transcribe = [&](ModelProgress&, std::span<const float>, std::span<const float>) -> Result<Transcript> {
    f.tone = "formal";
    return Transcript{"words"};
  };
  f.dictate();
  EXPECT_EQ(f.cleaned_with_tone, std::vector<std::string>{"formal"});
}

// The workers start with the first edge, the dictation worker first, and are
// tried again at each edge until they run.
struct ThreadStartCase {
  const char* name;
  std::function<bool(int attempt)> starts;  // attempts count from 0
  Events expected;
  const char* stderr_text;
};

class ThreadStartTest : public testing::TestWithParam<ThreadStartCase> {};

TEST_P(ThreadStartTest, AWorkerThatCannotStartLeavesNoRunBusyAndTheNextPressWorks) {
  Fixture f;
  int attempts = 0;
  f.dictation.start_thread = [&](std::function<void()> fn) -> std::optional<std::thread> {
    if (!GetParam().starts(attempts++)) return std::nullopt;
    return start_thread(std::move(fn));
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.dictate(), GetParam().expected);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().stderr_text);
  EXPECT_FALSE(f.dictation.busy.load());
  f.dictation.start_thread = start_thread;
  EXPECT_EQ(f.dictate(2), then_delivered(GetParam().expected));
}

const Events ABANDONED{state("recording"), state("ready")};

INSTANTIATE_TEST_SUITE_P(
    Workers, ThreadStartTest,
    testing::Values(
        ThreadStartCase{"NoThread", [](int) { return false; }, ABANDONED,
                        "sorrelvane: cannot start the dictation thread\n"},
        // Without phrases while the key is held, all is recognised at release.
        ThreadStartCase{"OnlyTheDictationWorker", [](int attempt) { return attempt == 0; }, DELIVERED, ""},
        ThreadStartCase{"OnlyThePhraseWorker", [](int attempt) { return attempt == 1; }, ABANDONED,
                        "sorrelvane: cannot start the dictation thread\n"},
        // Started again at the release, it runs that release's pipeline.
        ThreadStartCase{"TheDictationWorkerAtTheRelease", [](int attempt) { return attempt != 0; }, DELIVERED, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ControllerTest, AStepThatThrowsStillEndsTheRun) {
  Fixture f;
  // An exception that left the thread's function would end the whole test program through
  // std::terminate, so the controller has to catch it and still send "ready". Thrown while
  // copying, it comes before "transcribing".
  f.dictation.steps.copy_recording = [](size_t) -> Recording { throw std::bad_alloc(); };
  testing::internal::CaptureStderr();
  Events events = f.dictate();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorrelvane: dictation failed: std::bad_alloc\n");
  EXPECT_EQ(events, (Events{state("recording"), state("ready")}));
  EXPECT_FALSE(f.dictation.busy.load());
}

// At quit: the recording going on is stopped as a release would stop it,
// nothing follows, and edges after the stop are ignored.
TEST(StopTest, ARecordingGoingOnIsStoppedAndNothingFollows) {
  Fixture f;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.dictation.stop();
  EXPECT_EQ(f.clock.timed_waits(), 0u);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.clock.advance(MAX_RECORDING);
  EXPECT_EQ(f.events.events(), Events{state("recording")});
  EXPECT_EQ(f.rx.recv(), AudioCommand::Start);
  EXPECT_EQ(f.rx.recv(), AudioCommand::Stop);
  EXPECT_TRUE(f.pasted.empty());
}

// A recognition under way (a whisper.cpp call) runs to its end; the run
// ends there: no cleanup, no paste, no "ready".
TEST(StopTest, ARecognitionUnderWayIsWaitedForAndTheRunEndsThere) {
  Fixture f;
  std::promise<void> entered, finish;
  f.dictation.steps.transcribe = [&](ModelProgress&, std::span<const float>, std::span<const float>) -> Result<Transcript> {
    entered.set_value();
    finish.get_future().wait();
    return Transcript{"words"};
  };
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [&] { f.dictation.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "stop waits for the call";
  finish.set_value();
  stopped.get();
  EXPECT_EQ(f.events.events(), (Events{state("recording"), state("transcribing")}));
  EXPECT_TRUE(f.cleaned_with_tone.empty());
  EXPECT_TRUE(f.pasted.empty());
}

// A second press that waits for the run to take its recording starts none
// once stop() has begun: the microphone stays closed.
TEST(StopTest, ASecondPressWaitingForTheBufferRecordsNothing) {
  Fixture f;
  std::promise<void> entered, finish;
  std::atomic<int> starts{0};
  f.dictation.steps.start_recording = [&] { ++starts; };
  f.dictation.steps.prepare = [&](std::span<const float> samples, uint32_t, uint16_t) {
    entered.set_value();
    finish.get_future().wait();
    return std::vector<float>(samples.begin(), samples.end());
  };
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  on_dictation_shortcut(f.dictation, KeyState::Released);
  f.clock.advance(RELEASE_DELAY_MS);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  on_dictation_shortcut(f.dictation, KeyState::Pressed);  // waits for the buffer
  auto stopped = std::async(std::launch::async, [&] { f.dictation.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "stop waits for the run";
  finish.set_value();
  stopped.get();
  EXPECT_EQ(starts.load(), 1) << "only the first press opened the microphone";
  EXPECT_EQ(f.events.events(), (Events{state("recording"), state("transcribing")}));
}

// samples counts the values of all channels together, so the duration is samples / channels /
// rate.
struct GateCase {
  size_t samples;
  uint32_t rate;
  uint16_t channels;
  bool too_short;
};

class GateTest : public testing::TestWithParam<GateCase> {};

TEST_P(GateTest, RecordingsUnderFourTenthsOfASecondAreTooShort) {
  Fixture f;
  f.recording = {std::vector<float>(GetParam().samples, 0.1f), GetParam().rate, GetParam().channels};
  // One prepared sample is enough not to be empty, which leaves the raw recording's length to
  // decide.
  f.dictation.steps.prepare = [](std::span<const float>, uint32_t, uint16_t) { return std::vector<float>{0.1f}; };
  Events events = f.dictate();
  // Event 0 is "recording"; event 1 shows the verdict. For the long cases any other event will do,
  // as the constant signal need not count as speech.
  EXPECT_EQ(events[1] == note("Too short \u2014 hold while you speak."), GetParam().too_short);
}

// At 48 kHz 0.4 s is 19200 frames: 19199 is one short, and 19200 passes. Stereo needs 38400 values
// for the same time. Zero channels are treated as one, so the limit stays at 19200 instead of
// dividing by zero.
INSTANTIATE_TEST_SUITE_P(Lengths, GateTest,
                         testing::Values(GateCase{19199, 48000, 1, true}, GateCase{19200, 48000, 1, false},
                                         GateCase{38399, 48000, 2, true}, GateCase{38400, 48000, 2, false},
                                         GateCase{19199, 48000, 0, true}, GateCase{19200, 48000, 0, false},
                                         GateCase{0, 0, 1, false /* NaN: prepared audio decides */}));

// The fixture's recording is long enough by itself, so the note here comes from the empty prepared
// audio.
TEST(ControllerTest, EmptyPreparedAudioIsTooShortWhateverTheLength) {
  Fixture f;
  f.dictation.steps.prepare = [](std::span<const float>, uint32_t, uint16_t) { return std::vector<float>{}; };
  EXPECT_EQ(f.dictate()[1], note("Too short \u2014 hold while you speak."));
}

// A recording, number 1, that grows while the key is held, as the capture
// thread fills the buffer.
class LiveRecording {
 public:
  void add(const std::vector<float>& more) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), more.begin(), more.end());
  }
  // Gives the samples from the given offset on. An offset at or past the end gives an empty part,
  // so a reader that has caught up gets nothing rather than an invalid range. The last field, 1,
  // differs from the 0 the base fixture reports as the number before the press, which marks the
  // samples as a new recording.
  Recording read(size_t from) {
    std::lock_guard lock(mutex_);
    std::vector<float> part;
    if (from < samples_.size()) part.assign(samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
    return {part, 16000, 1, 1};
  }

 private:
  // The test adds sound while the controller's threads read it.
  std::mutex mutex_;
  std::vector<float> samples_;
};

struct PhraseFixture : Fixture {
  LiveRecording live;
  std::atomic<bool> model_loaded{true};
  std::vector<Result<Transcript>> answers{Transcript{" One,"}, Transcript{" Two."}};
  std::mutex calls_mutex;
  std::vector<size_t> calls;  // samples recognised

  std::atomic<int> polls{0};

  PhraseFixture() {
    dictation.steps.copy_recording = [this](size_t from) {
      ++polls;
      return live.read(from);
    };
    dictation.steps.recogniser_ready = [this] { return model_loaded.load(); };
    dictation.steps.transcribe = [this](ModelProgress&, std::span<const float> samples, std::span<const float>) {
      std::lock_guard lock(calls_mutex);
      calls.push_back(samples.size());
      return answers.at(calls.size() - 1);
    };
  }
  size_t call_count() {
    std::lock_guard lock(calls_mutex);
    return calls.size();
  }
  // Moves the clock on a poll at a time until `done`.
  bool poll_until(const std::function<bool()>& done) {
    return eventually([&] {
      clock.advance(PHRASE_POLL);
      return done();
    });
  }
  void speak(float seconds, float pause_after) {
    auto sound = voiced_syllables(seconds, 0);
    sound.resize(sound.size() + sample_count(pause_after));
    live.add(sound);
  }
};

// The first phrase is recognised while the key is still down; at release
// only the speech after its pause is.
TEST(PhraseByPhraseTest, PhrasesAreRecognisedWhileTheKeyIsHeldAndOnlyTheRestAtRelease) {
  PhraseFixture f;
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.live.add(std::vector<float>(sample_count(0.3f)));
  f.speak(3.5f, 0.6f);
  ASSERT_TRUE(f.poll_until([&] { return f.call_count() == 1; }));
  EXPECT_EQ(f.events.events(), Events{state("recording")});
  f.speak(0.8f, 0.3f);
  f.release_and_finish();
  ASSERT_EQ(f.calls.size(), 2u);
  // A quarter second either side of the speech after the pause.
  EXPECT_NEAR(static_cast<double>(f.calls[1]), sample_count(0.25f + 0.8f + 0.25f), 2 * VAD_FRAME_SAMPLES);
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: One, two."});
  EXPECT_EQ(f.events.events(), (Events{state("recording"), state("transcribing"), state("cleaning"),
                                       result("clean: One, two."), state("ready")}));
}

// While the model loads, phrases wait; the release's pipeline recognises
// the whole speech in one pass.
TEST(PhraseByPhraseTest, NothingIsRecognisedBeforeTheModelIsLoaded) {
  PhraseFixture f;
  f.model_loaded = false;
  f.answers = {Transcript{"One, two."}};
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.speak(3.5f, 0.6f);
  f.speak(0.8f, 0.3f);
  ASSERT_TRUE(f.poll_until([&] { return f.polls >= 4; }));
  EXPECT_EQ(f.call_count(), 0u);
  f.release_and_finish();
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: One, two."});
}

TEST(PhraseByPhraseTest, AFailedPhraseFailsTheDictation) {
  PhraseFixture f;
  f.answers = {make_error("whisper full: recognition failed with result code -6")};
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.speak(3.5f, 0.6f);
  ASSERT_TRUE(f.poll_until([&] { return f.call_count() == 1; }));
  f.speak(0.8f, 0.3f);
  testing::internal::CaptureStderr();
  f.release_and_finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sorrelvane: whisper full: recognition failed with result code -6\n");
  EXPECT_EQ(f.call_count(), 1u);
  EXPECT_EQ(f.events.events(), (Events{state("recording"), state("transcribing"),
                                       note("Transcription failed."), state("ready")}));
}

// What an invention filter drops in a phrase is dropped from the text.
TEST(PhraseByPhraseTest, APhraseOfNoWordsIsLeftOut) {
  PhraseFixture f;
  f.answers = {Transcript{" [BLANK_AUDIO]"}, Transcript{" Two."}};
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  f.speak(3.5f, 0.6f);
  ASSERT_TRUE(f.poll_until([&] { return f.call_count() == 1; }));
  f.speak(0.8f, 0.3f);
  f.release_and_finish();
  EXPECT_EQ(f.pasted, std::vector<std::string>{"clean: Two."});
}

// Until the press's start reaches the device, the buffer holds the last
// recording: none of it is this dictation's.
TEST(PhraseByPhraseTest, TheLastRecordingIsNotRecognisedAgain) {
  PhraseFixture f;
  f.speak(3.5f, 0.6f);
  f.dictation.steps.recording_number = [] { return uint64_t{1}; };  // the buffer's before the press
  on_dictation_shortcut(f.dictation, KeyState::Pressed);
  ASSERT_TRUE(f.poll_until([&] { return f.polls >= 4; }));
  EXPECT_EQ(f.call_count(), 0u);
  f.release_and_finish();
}

}  // namespace
}  // namespace sorrelvane
