/*
 * Checks that dictated sound is recognised phrase by phrase and its texts are joined into one, and
 * that audio prepared in pieces matches audio prepared whole. The phrase tests build synthetic
 * sound, pass the span from find_speech to transcribe_by_phrases, and stand in for the recogniser
 * with a lambda that returns fixed text or an error. Most of these lambdas also count their calls
 * or record sample counts, so the tests see how the sound was cut. No speech model is run.
 */
#include "dictation/phrases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/prepare.h"
#include "tests/common/synthetic_sound.h"

namespace sorrelvane {
namespace {

struct JoinCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there, such as letters and digits.
  const char* name;
  std::vector<std::string> texts;
  std::string joined;
};

class JoinedPhrasesTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinedPhrasesTest, ReadsAsOneText) { EXPECT_EQ(joined_phrases(GetParam().texts), GetParam().joined); }

INSTANTIATE_TEST_SUITE_P(
    Texts, JoinedPhrasesTest,
    testing::Values(JoinCase{"One", {" Hello there."}, "Hello there."},
                    JoinCase{"NewSentence", {" Send it.", " Then call me!"}, "Send it. Then call me!"},
                    JoinCase{"SentenceGoesOn", {" Send the report,", " And copy me."}, "Send the report, and copy me."},
                    JoinCase{"NoPunctuation", {"Send the report", "Before Friday"}, "Send the report before Friday"},
                    JoinCase{"IStaysUpperCase", {"Call me when", "I'm back,", "I said"}, "Call me when I'm back, I said"},
                    JoinCase{"AcronymStays", {"Ask", "NASA."}, "Ask NASA."},
                    JoinCase{"EmptyPiecesLeftOut", {"", " One.", "  ", "Two."}, "One. Two."},
                    JoinCase{"Nothing", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two phrases with a long pause between them, then a short last one.
std::vector<float> three_phrases() {
  std::vector<float> sound;
  for (float seconds : {3.5f, 3.5f, 0.6f}) {
    const auto phrase = voiced_syllables(seconds, 0.6f);
    sound.insert(sound.end(), phrase.begin(), phrase.end());
  }
  // The added samples are zeros: 0.4 s of silence, enough room for the quarter second expected
  // after the last speech.
  sound.resize(sound.size() + sample_count(0.4f));
  return sound;
}

// Phrase by phrase, each recognised once, and at the end only what the last
// pause left.
TEST(PhrasesTest, EachPhraseIsRecognisedOnce) {
  const auto sound = three_phrases();
  std::vector<size_t> calls;
  const std::vector<std::string> words{" One,", " Two.", " Three."};
  const auto result = transcribe_by_phrases(sound, find_speech(sound), [&](std::span<const float> samples, std::span<const float>) {
    // Recorded before the text is chosen, so the first call reads words[0].
    calls.push_back(samples.size());
    return Result<Transcript>(Transcript{words[calls.size() - 1]});
  });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().text, "One, two. Three.");
  // Must stop the test on a mismatch, because calls[2] is read next.
  ASSERT_EQ(calls.size(), 3u);
  // The last: a quarter second either side of its speech.
  EXPECT_NEAR(static_cast<double>(calls[2]), sample_count(0.25f + 0.6f + 0.25f), 2 * VAD_FRAME_SAMPLES);
}

TEST(PhrasesTest, WithoutAPauseTheWholeSpeechIsRecognisedInOnePass) {
  const auto sound = voiced_syllables(8);
  const SpeechSpan speech = find_speech(sound);
  std::vector<size_t> calls;
  const auto result = transcribe_by_phrases(sound, speech, [&](std::span<const float> samples, std::span<const float>) {
    calls.push_back(samples.size());
    return Result<Transcript>(Transcript{std::string("all")});
  });
  EXPECT_EQ(result.value().text, "all");
  // Compares count and length at once: a single call, given exactly the samples of the speech
  // span.
  EXPECT_EQ(calls, std::vector<size_t>{speech.end - speech.begin});
}

TEST(PhrasesTest, AFailedPhraseFailsTheWhole) {
  const auto sound = three_phrases();
  const auto result = transcribe_by_phrases(sound, find_speech(sound), [](std::span<const float>, std::span<const float>) {
    return Result<Transcript>(make_error("whisper full: failed"));
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "whisper full: failed");
}

TEST(PhrasesTest, SilenceAfterTheLastPhraseIsNotRecognised) {
  auto sound = voiced_syllables(3.5f);
  sound.resize(sound.size() + sample_count(2));
  size_t calls = 0;
  const auto result = transcribe_by_phrases(sound, find_speech(sound), [&](std::span<const float>, std::span<const float>) {
    ++calls;
    return Result<Transcript>(Transcript{std::string("Hello.")});
  });
  EXPECT_EQ(result.value().text, "Hello.");
  EXPECT_EQ(calls, 1u);
}

// Pieces of any length a device delivers, prepared one by one, give what
// preparing the whole recording gives.
TEST(GrowingRecordingTest, PiecesLineUpWithTheWholeRecording) {
  for (uint32_t rate : {48000u, 16000u, 44100u}) {
    const auto mono = voiced_syllables(0.5f);
    std::vector<float> stereo;
    for (float v : mono) stereo.insert(stereo.end(), {v, -v / 2});
    const auto whole = prepare_audio(stereo, rate, 2);
    GrowingRecording growing;
    // The step is odd, so a delivery can end between left and right: 1001 samples are 500 pairs
    // and one over. Each piece starts at consumed(), so whatever was not taken is delivered again.
    for (size_t delivered = 1001; growing.consumed() < stereo.size(); delivered += 1001) {
      const size_t end = std::min(delivered, stereo.size());
      const std::vector<float> more(stereo.begin() + static_cast<std::ptrdiff_t>(growing.consumed()),
                                    stereo.begin() + static_cast<std::ptrdiff_t>(end));
      growing.add({more, rate, 2});
      // Nothing more can arrive, so the loop must end even if consumed() stays below the full
      // size.
      if (end == stereo.size()) break;
    }
    const auto prepared = growing.prepared();
    // The resampler holds back its last 25 ms until the stream ends.
    ASSERT_LE(prepared.size(), whole.size()) << rate;
    // 400 samples are 25 ms at 16 kHz.
    EXPECT_GE(prepared.size() + 400, whole.size()) << rate;
    for (size_t i = 0; i < prepared.size(); ++i) ASSERT_NEAR(prepared[i], whole[i], 1e-6f) << rate << " at " << i;
  }
}

}  // namespace
}  // namespace sorrelvane
