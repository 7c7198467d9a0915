#include "audio/voice_activity.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/common/synthetic_sound.h"

namespace sorrelvane {
namespace {

struct GateCase {
  const char* name;
  std::function<std::vector<float>()> sound;
  bool heard;
};

class SpeechGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(SpeechGateTest, HearsSpeechAndNothingElse) { EXPECT_EQ(find_speech(GetParam().sound()).heard, GetParam().heard); }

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
  auto sound = voiced_syllables(1.04f, 1.0f);  // the last syllable ends at 2.04 s
  sound.resize(sample_count(3.5f));
  const SpeechSpan span = find_speech(sound);
  ASSERT_TRUE(span.heard);
  EXPECT_NEAR(static_cast<double>(span.begin), sample_count(0.75f), VAD_FRAME_SAMPLES);
  EXPECT_NEAR(static_cast<double>(span.end), sample_count(2.29f), VAD_FRAME_SAMPLES);
}

TEST(SpeechSpanTest, StaysWithinTheRecording) {
  const auto sound = voiced_syllables(1, 0.1f);
  const SpeechSpan span = find_speech(sound);
  ASSERT_TRUE(span.heard);
  EXPECT_EQ(span.begin, 0u);
  EXPECT_LE(span.end, sound.size());
}

}  // namespace
}  // namespace sorrelvane
