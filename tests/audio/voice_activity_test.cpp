/*
 * Checks speech detection on synthetic sounds, in two layers. find_speech says whether a sound
 * holds speech and which samples to keep, and finished_phrase says whether a pause has completed a
 * phrase that can be taken while recording goes on. Tables cover the yes-or-no answers, and
 * separate tests check the positions to within one detector frame.
 */
#include "audio/voice_activity.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/common/synthetic_sound.h"

namespace sorrelvane {
namespace {

struct GateCase {
  const char* name;
  // A function, so the sound is made when its test runs; PhraseCase below stores finished samples
  // instead.
  std::function<std::vector<float>()> sound;
  bool heard;
};

class SpeechGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(SpeechGateTest, HearsSpeechAndNothingElse) { EXPECT_EQ(find_speech(GetParam().sound()).heard, GetParam().heard); }

// The silent, steady and noisy sounds and the coughs must be refused, also when a cough is mixed
// into noise. A word of 0.2 s and speech with no lead-in must still be heard.
INSTANTIATE_TEST_SUITE_P(
    Sounds, SpeechGateTest,
    testing::Values(GateCase{"Silence", [] { return std::vector<float>(sample_count(2)); }, false},
                    GateCase{"ShorterThanAFrame", [] { return voiced_syllables(0.02f, 0); }, false},
                    GateCase{"DeviceOffset", [] { return std::vector<float>(sample_count(2), 0.1f); }, false},
                    GateCase{"RoomNoise", [] { return room_noise(3); }, false},
                    GateCase{"Cough", [] { return cough(2); }, false},
                    GateCase{"CoughInRoomNoise", [] { return mixed(room_noise(2), cough(2)); }, false},
                    GateCase{"Whisper", [] { return voiced_syllables(1, 0.3f, 0.002f); }, false},
                    GateCase{"Speech", [] { return voiced_syllables(1); }, true},
                    GateCase{"OneShortWord", [] { return voiced_syllables(0.2f); }, true},
                    GateCase{"SpeechInRoomNoise", [] { return mixed(room_noise(2), voiced_syllables(1.5f)); }, true},
                    GateCase{"SpeechRightAway", [] { return voiced_syllables(2, 0); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechSpanTest, TrimsSilenceAroundTheSpeechKeepingAQuarterSecond) {
  // The second argument is the silence in front, so the speech runs from 1.0 s to 2.04 s.
  auto sound = voiced_syllables(1.04f, 1.0f);  // the last syllable ends at 2.04 s
  // Adds zeros up to 3.5 s, which leaves room for the quarter second kept after the speech.
  sound.resize(sample_count(3.5f));
  const SpeechSpan span = find_speech(sound);
  ASSERT_TRUE(span.heard);
  // 1.0 - 0.25 = 0.75 s for the start and 2.04 + 0.25 = 2.29 s for the end, each give or take one
  // frame.
  EXPECT_NEAR(static_cast<double>(span.begin), sample_count(0.75f), VAD_FRAME_SAMPLES);
  EXPECT_NEAR(static_cast<double>(span.end), sample_count(2.29f), VAD_FRAME_SAMPLES);
}

TEST(SpeechSpanTest, StaysWithinTheRecording) {
  // Only 0.1 s precedes the speech, less than the quarter second to keep, so the start must stop
  // at 0 and not go below it.
  const auto sound = voiced_syllables(1, 0.1f);
  const SpeechSpan span = find_speech(sound);
  ASSERT_TRUE(span.heard);
  EXPECT_EQ(span.begin, 0u);
  EXPECT_LE(span.end, sound.size());
}

// Syllables (with their 80 ms gaps) for `speech` seconds, then `pause`
// seconds of silence.
std::vector<float> speech_then_pause(float speech, float pause) {
  auto sound = voiced_syllables(speech);
  // The new samples are zeros, added after whatever gap follows the last syllable.
  sound.resize(sound.size() + sample_count(pause));
  return sound;
}

struct PhraseCase {
  const char* name;
  std::vector<float> sound;
  bool finished;
};

class FinishedPhraseTest : public testing::TestWithParam<PhraseCase> {};

TEST_P(FinishedPhraseTest, APauseEndsAPhraseOfThreeSecondsOrMore) {
  EXPECT_EQ(finished_phrase(GetParam().sound).found, GetParam().finished);
}

// Each refused case with speech misses one condition. With 3.5 s of speech, a pause of 0.2 s is
// too short and 0.3 s is enough; with 2.5 s of speech, even a 0.5 s pause does not finish the
// phrase.
INSTANTIATE_TEST_SUITE_P(
    Sounds, FinishedPhraseTest,
    testing::Values(PhraseCase{"StillSpeaking", voiced_syllables(5), false},
                    PhraseCase{"PauseTooShort", speech_then_pause(3.5f, 0.2f), false},
                    PhraseCase{"PhraseTooShort", speech_then_pause(2.5f, 0.5f), false},
                    PhraseCase{"OnlySilence", std::vector<float>(sample_count(2)), false},
                    PhraseCase{"PhraseAndPause", speech_then_pause(3.5f, 0.3f), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The phrase keeps a quarter second before its speech and the pause after
// it; the next one is looked for from the pause's start.
TEST(FinishedPhraseTest, TakesInThePauseThatEndsIt) {
  // The speech starts after a default lead of 0.3 s: 0.3 + 3.28 = 3.58 s, and 0.3 - 0.25 = 0.05 s
  // is where the phrase should begin.
  auto sound = speech_then_pause(3.28f, 0.5f);  // the last syllable ends at 3.58 s
  // More speech right after the pause, with no lead of its own, shows that the phrase ends at the
  // pause and does not run on into what follows.
  const auto more = voiced_syllables(1, 0);
  sound.insert(sound.end(), more.begin(), more.end());
  const FinishedPhrase phrase = finished_phrase(sound);
  ASSERT_TRUE(phrase.found);
  EXPECT_NEAR(static_cast<double>(phrase.begin), sample_count(0.05f), VAD_FRAME_SAMPLES);
  EXPECT_NEAR(static_cast<double>(phrase.end), sample_count(3.58f + 0.24f), VAD_FRAME_SAMPLES);
  // next lies about 0.24 s before end, so the pause belongs to this phrase and is also searched
  // again for the following one. A caller must continue from next, not from end.
  EXPECT_NEAR(static_cast<double>(phrase.next), sample_count(3.58f), VAD_FRAME_SAMPLES);
}

}  // namespace
}  // namespace sorrelvane
