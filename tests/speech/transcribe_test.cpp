// Transcription over a small model with random weights, written by the test
// into a temporary home. The model context is process-wide: every test here
// shares the one model, loaded at most once.
#include "speech/transcribe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/text.h"
#include "speech/languages.h"
#include "speech/model_store.h"
#include "dictation/page_events.h"
#include "tests/common/recording_events.h"
#include "tests/common/temp_home.h"
#include "tests/speech/speech_test_support.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// A download would go to the real repository; tests must never get that far.
ModelSource unreachable() { return ModelSource{"http://127.0.0.1:1/", {}, {}}; }

// A global environment rather than a fixture: gtest runs SetUp before the first test and TearDown
// after the last, so the model file is in place before any test can trigger the one load.
class ModelHome : public testing::Environment {
 public:
  void SetUp() override {
    // The home must exist first, since its path decides where the model is written. If the script
    // fails, write_test_model throws and the setup fails with it.
    home_ = std::make_unique<TempHome>();
    write_test_model(model_path_in(home_->path()));
  }
  // The home is released here, while gtest is still running, and not left to static destruction.
  // home_ is null again afterwards.
  void TearDown() override { home_.reset(); }
  // Static so that tests can reach the path without the environment object; it may be dereferenced
  // only between SetUp and TearDown.
  static inline std::unique_ptr<TempHome> home_;
};

// The initializer registers the environment before main starts. gtest takes ownership of the
// object, so nothing here may delete it.
const auto* const model_home = testing::AddGlobalTestEnvironment(new ModelHome);

// Two seconds of a wavering tone.
std::vector<float> tone_samples() {
  // 32000 samples at 16000 a second make the two seconds. The amplitude of 0.3 stays well inside
  // the range of -1 to 1.
  std::vector<float> samples(32000);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * std::sin(2 * M_PI * (220 + 100 * std::sin(i / 4000.0)) * i / 16000.0);
  }
  return samples;
}

// First so that, when the suite runs in order, the loads really race: a
// preload as at start-up and dictations that come meanwhile.
TEST(ModelContextTest, RacingFirstUsesShareOneContext) {
  // Sized before any thread starts and never resized, so each thread can write its own element
  // through a reference without a lock.
  std::vector<whisper_context*> contexts(4);
  std::vector<std::thread> threads;
  threads.emplace_back([] { preload_model(); });
  for (auto& context : contexts) {
    threads.emplace_back([&context] {
      // Each thread has its own sink and page, so the model context is the only thing the threads
      // contend for here.
      RecordingEvents sink;
      PageEvents page{sink};
      auto loaded = shared_model_context(page, unreachable());
      context = loaded ? loaded.value() : nullptr;
    });
  }
  // Joining comes before the assertions: it makes the results safe to read, and an ASSERT that
  // returned early with joinable threads would terminate the process.
  for (auto& thread : threads) thread.join();
  // A failed load is stored as nullptr. Without this check, four failures would compare equal and
  // the test would pass.
  ASSERT_NE(contexts[0], nullptr);
  for (auto* context : contexts) EXPECT_EQ(context, contexts[0]);
}

TEST(ModelContextTest, LoadedOnceAndKeptWhenTheFileGoes) {
  RecordingEvents sink;
  PageEvents page{sink};
  auto first = shared_model_context(page, unreachable());
  ASSERT_TRUE(first) << first.error().message;
  // With the whole model directory gone and the source unreachable, the calls below can succeed
  // only through the context already in memory.
  fs::remove_all(model_path_in(ModelHome::home_->path()).parent_path());

  auto again = shared_model_context(page, unreachable());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), first.value());
  auto text = transcribe(page, tone_samples());
  EXPECT_TRUE(text) << text.error().message;
  EXPECT_TRUE(sink.events().empty());
  // Puts back the file and its directory, so that tests running later find the home as SetUp left
  // it.
  write_test_model(model_path_in(ModelHome::home_->path()));
}

TEST(TranscribeTest, EachCallStartsAfresh) {
  RecordingEvents sink;
  PageEvents page{sink};
  const auto samples = tone_samples();
  auto first = transcribe(page, samples);
  ASSERT_TRUE(first) << first.error().message;
  auto second = transcribe(page, samples);
  ASSERT_TRUE(second) << second.error().message;
  // No state, prompt or random draw carries over from the first call.
  EXPECT_EQ(second.value().text, first.value().text);
  // Random weights make the wording unpredictable, so only properties are checked: valid UTF-8,
  // and trimming again changes nothing.
  EXPECT_TRUE(is_valid_utf8(first.value().text));
  EXPECT_EQ(trim_white_space(first.value().text), first.value().text);
}

TEST(TranscribeTest, EmptyInputFailsWithoutRunningRecognition) {
  RecordingEvents sink;
  PageEvents page{sink};
  auto result = transcribe(page, {});
  ASSERT_FALSE(result);
  // Only the prefix, which names the failing step, is fixed; the rest of the message may vary.
  EXPECT_TRUE(result.error().message.starts_with("whisper full: ")) << result.error().message;
  // The model stays loaded for the next call.
  EXPECT_TRUE(transcribe(page, tone_samples()));
}

struct WindowCase {
  size_t samples;
  int frames;
};

class AudioContextTest : public testing::TestWithParam<WindowCase> {};

TEST_P(AudioContextTest, CoversTheRecordingAndAMarginUpToTheFullWindow) {
  EXPECT_EQ(fitted_audio_context(GetParam().samples), GetParam().frames);
}

// The expected value is the samples divided by 320, rounded up, plus a margin of 128, capped at
// 1500. So 320 samples give 1 + 128 = 129 and 321 give 2 + 128 = 130; 27 seconds give 1350 + 128 =
// 1478, while 30 seconds would give 1628 and are capped.
INSTANTIATE_TEST_SUITE_P(Lengths, AudioContextTest,
                         testing::Values(WindowCase{1, 129}, WindowCase{320, 129}, WindowCase{321, 130},
                                         WindowCase{16000, 178}, WindowCase{16000 * 27, 1478},
                                         WindowCase{16000 * 30, 1500}, WindowCase{16000 * 60, 1500}));

struct ThreadsCase {
  unsigned cores;
  double load;
  int threads;
};

class ThreadsTest : public testing::TestWithParam<ThreadsCase> {};

TEST_P(ThreadsTest, OnePerIdleCoreFromOneToEight) {
  EXPECT_EQ(recognition_threads_for(GetParam().cores, GetParam().load), GetParam().threads);
}

// The cases fit cores minus load, rounded, then held between 1 and 8: 8 - 2.2 = 5.8 gives 6, and 2
// - 0.6 = 1.4 gives 1. An overloaded machine or a core count of 0 still gets one thread, and a
// negative load adds none: 4 cores at -1.0 give 4, not 5.
INSTANTIATE_TEST_SUITE_P(Machines, ThreadsTest,
                         testing::Values(ThreadsCase{2, 0.1, 2}, ThreadsCase{2, 0.6, 1}, ThreadsCase{2, 19.0, 1},
                                         ThreadsCase{8, 2.2, 6}, ThreadsCase{32, 0.0, 8}, ThreadsCase{0, 0.0, 1},
                                         ThreadsCase{4, -1.0, 4}));

// The name becomes the test's suffix, so it must be unique and hold only letters and digits. A
// segment may be null.
struct JoinCase {
  const char* name;
  std::vector<const char*> segments;
  const char* expected;
};

class JoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinTest, JoinsAsIsAndTrimsTheWhole) {
  EXPECT_EQ(joined_transcript(GetParam().segments), GetParam().expected);
}

// Segments are joined with no separator, and only the ends of the result are trimmed: " One.", "
// Two," and "three. " become "One. Two,three.". A null or badly encoded segment is dropped whole,
// and its neighbours still join.
INSTANTIATE_TEST_SUITE_P(
    Segments, JoinTest,
    testing::Values(JoinCase{"None", {}, ""}, JoinCase{"LeadingSpace", {" Hello world."}, "Hello world."},
                    JoinCase{"Several", {" One.", " Two,", "three. "}, "One. Two,three."},
                    JoinCase{"InnerWhiteSpaceKept", {" a \u3000 b", "\n c"}, "a \u3000 b\n c"},
                    JoinCase{"NonAsciiWhiteSpace", {"\u3000\u00a0text", "\u2003\u205f"}, "text"},
                    JoinCase{"AllWhiteSpace", {" ", "\u3000", "\t\u2028\n"}, ""},
                    JoinCase{"MarkerKept", {" [BLANK_AUDIO]"}, "[BLANK_AUDIO]"},
                    JoinCase{"MissingSkipped", {" a", nullptr, " b"}, "a b"},
                    JoinCase{"NotUtf8Skipped", {" a", " \xff\xfe", " b"}, "a b"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane

namespace sorrelvane {
namespace {

// The test model knows English only: a language asked for changes nothing and
// none is told; the vocabulary goes in as the prompt without harm.
TEST(TranscribeTest, AnEnglishOnlyModelIgnoresTheLanguageAndTellsNone) {
  RecordingEvents sink;
  PageEvents page{sink};
  const auto plain = transcribe(page, tone_samples());
  const auto german = transcribe(page, tone_samples(), {.language = "de", .vocabulary = {"Sorrelvane"}});
  ASSERT_TRUE(plain) << plain.error().message;
  ASSERT_TRUE(german) << german.error().message;
  // The request for "de" succeeds but is not echoed back. The two texts are not compared.
  EXPECT_EQ(german.value().language, "");
  EXPECT_EQ(plain.value().language, "");
}

TEST(VocabularyPromptTest, WordsInOrderWholeAndBounded) {
  EXPECT_EQ(vocabulary_prompt({}), "");
  const std::vector<std::string> blank{" ", ""};
  EXPECT_EQ(vocabulary_prompt(blank), "");
  // Words are trimmed, blank ones dropped, and the rest joined by a comma and a space with a
  // closing full stop.
  const std::vector<std::string> words{"Sorrelvane", "  WebKitGTK ", "", "libpulse"};
  EXPECT_EQ(vocabulary_prompt(words), "Sorrelvane, WebKitGTK, libpulse.");
  // n copies take 12n - 1 bytes, so all 200 would need 2399. The limit must stay near or below
  // that, or the lower bound below fails.
  const std::vector<std::string> many(200, "Kubernetes");
  const std::string prompt = vocabulary_prompt(many);
  EXPECT_LE(prompt.size(), MAX_PROMPT_BYTES);
  // One more word costs 12 bytes with its separator, so a full prompt ends less than 14 bytes
  // short of the limit.
  EXPECT_GT(prompt.size(), MAX_PROMPT_BYTES - 14) << "as many words as fit";
  EXPECT_TRUE(prompt.ends_with("Kubernetes.")) << "never cut inside a word";
}

TEST(SpeechLanguagesTest, WhisperCppsLanguagesAndAuto) {
  const auto languages = speech_languages();
  // A lower bound leaves room for languages to be added; as an ASSERT it also keeps front() from
  // being called on an empty list.
  ASSERT_GT(languages.size(), 90u);
  EXPECT_EQ(languages.front().code, "en");
  for (const char* code : {"de", "fr", "auto"}) EXPECT_TRUE(is_speech_language(code)) << code;
  // Codes match exactly: case counts, and a language's name is not accepted in place of its code.
  for (const char* code : {"", "klingon", "DE", "german"}) EXPECT_FALSE(is_speech_language(code)) << code;
  EXPECT_NE(std::find_if(languages.begin(), languages.end(),
                         [](const SpeechLanguage& l) { return l.code == "de" && l.name == "german"; }),
            languages.end());
}

}  // namespace
}  // namespace sorrelvane
