// `sorrelvane transcribe` end to end: a stereo 44.1 kHz WAV written here, the
// generated test model in a temporary home, and a local cleanup service.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "tests/common/command_output.h"
#include "tests/common/loopback_server.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"
#include "tests/speech/speech_test_support.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

void write_stereo_wav(const fs::path& path) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  std::vector<float> samples(2 * 44100 * 2);
  // Syllables of a tone, 200 ms on and 80 ms off: voice enough to be recognised.
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i / 2) / 44100.0;
    samples[i] = std::fmod(t, 0.28) < 0.2 ? 0.3f * std::sin(2 * M_PI * 330 * t) : 0.0f;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, samples.data(), 44100 * 2);
  sf_close(file);
}

CommandResult run(const std::string& arguments) {
  return run_command(std::string(SORRELVANE) + " " + arguments + " 2>/dev/null");
}

class TranscribeCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    write_test_model(model_path_in(home.path()));
    write_stereo_wav(wav);
  }
  TempHome home;
  fs::path wav = home.path() / "tone.wav";
};

TEST_F(TranscribeCommandTest, PrintsTheTranscript) {
  auto result = run("transcribe " + wav.string());
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_FALSE(result.output.empty());
  EXPECT_EQ(result.output.back(), '\n');
}

TEST_F(TranscribeCommandTest, CleansWithTheSavedTone) {
  write_text_file(home.path() / ".local/share/Sorrelvane/config.json", R"({"tone":"email"})");
  LoopbackServer service([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("200 OK", R"({"clean":"Dear team, done."})"));
  });
  ScopedEnv api("SORRELVANE_API", service.url().c_str());
  auto result = run("transcribe " + wav.string() + " --clean");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Dear team, done.\n");
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(request_body(requests[0]).ends_with(R"(,"tone":"email"})")) << requests[0];
}

TEST_F(TranscribeCommandTest, SilencePrintsAnEmptyLineWithoutCleanup) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const fs::path silence = home.path() / "silence.wav";
  SNDFILE* file = sf_open(silence.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  const std::vector<float> samples(32000, 0.0f);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  LoopbackServer service([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("200 OK", R"({"clean":"Thank you."})"));
  });
  ScopedEnv api("SORRELVANE_API", service.url().c_str());
  auto result = run("transcribe " + silence.string() + " --clean");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "\n");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(TranscribeCommandTest, UnreadableFileOrBadArgumentsFail) {
  EXPECT_EQ(run("transcribe " + (home.path() / "missing.wav").string()).exit_status, 1);
  EXPECT_EQ(run("transcribe").exit_status, 2);
  EXPECT_EQ(run("transcribe " + wav.string() + " --other").exit_status, 2);
}

TEST(CommandLineTest, HelpPrintsUsageAndUnknownArgumentsAreRefused) {
  auto help = run("--help");
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.output.find("usage: sorrelvane"), std::string::npos);
  EXPECT_EQ(run("--bogus").exit_status, 2) << "an unknown argument must not start the desktop program";
}

}  // namespace
}  // namespace sorrelvane
