// `sorrelvane transcribe` end to end: a stereo 44.1 kHz WAV written here, the
// generated test model in a temporary home, and a local cleanup service.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "tests/common/command_output.h"
#include "cleanup/rules.h"
#include "tests/common/loopback_server.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"
#include "tests/speech/speech_test_support.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// Writes two seconds of interleaved stereo with the same value in both channels: i / 2 is the
// frame number, so samples 0 and 1 both fall at t = 0. A failed ASSERT leaves only this function,
// but googletest then skips the test body, because the fixture calls it from SetUp.
void write_stereo_wav(const fs::path& path) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // Two seconds of 44100 frames with two channels make 176400 floats.
  std::vector<float> samples(2 * 44100 * 2);
  // Syllables of a tone, 200 ms on and 80 ms off: voice enough to be recognised.
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i / 2) / 44100.0;
    // The remainder by 0.28 s is the place within a syllable: t = 0.25 is past 0.2 and silent,
    // while t = 0.30 leaves 0.02 and sounds.
    samples[i] = std::fmod(t, 0.28) < 0.2 ? 0.3f * std::sin(2 * M_PI * 330 * t) : 0.0f;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  // sf_writef_float counts frames, not floats, so 88200 here covers all 176400 values; passing
  // samples.size() would read past the end of the vector.
  sf_writef_float(file, samples.data(), 44100 * 2);
  sf_close(file);
}

// Standard error is thrown away so that log lines cannot mix with the output compared. The
// arguments go into a command line with redirections, so they must need no quoting.
CommandResult run(const std::string& arguments) {
  return run_command(std::string(SORRELVANE) + " " + arguments + " 2>/dev/null");
}

class TranscribeCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    write_test_model(model_path_in(home.path()));
    write_stereo_wav(wav);
  }
  // Has to be declared before wav, whose initialiser calls home.path(); members are initialised in
  // the order of their declaration.
  TempHome home;
  fs::path wav = home.path() / "tone.wav";
};

TEST_F(TranscribeCommandTest, PrintsTheTranscript) {
  auto result = run("transcribe " + wav.string());
  EXPECT_EQ(result.exit_status, 0);
  // Has to be an ASSERT: back() on an empty string is undefined, so the test must end here when
  // nothing was printed.
  ASSERT_FALSE(result.output.empty());
  EXPECT_EQ(result.output.back(), '\n');
}

// whisper.cpp and ggml write some 35 lines on a model load; they belong to
// the trace, so a run that went well leaves standard error empty.
TEST_F(TranscribeCommandTest, RecognitionLogsOnlyShowInTheTrace) {
  // The order of the redirections matters. Standard error first takes over the captured output,
  // then standard output goes to /dev/null; the other way round both would be discarded.
  const std::string command = std::string(SORRELVANE) + " transcribe " + wav.string() + " 2>&1 >/dev/null";
  EXPECT_EQ(run_command(command).output, "");
  // Set only after the first run, which has to be quiet; the same command is then repeated with
  // the trace on.
  ScopedEnv trace("SORRELVANE_TRACE", "1");
  const std::string traced = run_command(command).output;
  EXPECT_NE(traced.find("sorrelvane: whisper: whisper_init_with_params_no_state: "),
            std::string::npos)
      << traced;
  std::istringstream lines(traced);
  // Every line needs the prefix, not only the first, so a library message that spans several lines
  // must not reach the trace with bare continuation lines.
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("sorrelvane: ")) << line;
}

TEST_F(TranscribeCommandTest, CleansWithTheSavedTone) {
  write_text_file(home.path() / ".config/sorrelvane/config.json", R"({"tone":"email"})");
  LoopbackServer service([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("200 OK", R"({"clean":"Dear team, done."})"));
  });
  ScopedEnv api("SORRELVANE_API", service.url().c_str());
  auto result = run("transcribe " + wav.string() + " --clean");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "Dear team, done.\n");
  auto requests = service.requests();
  // Stops the test before requests[0] is read from an empty list.
  ASSERT_EQ(requests.size(), 1u);
  // Checks the end of the body only: the tone comes last and is the saved one, while the
  // transcript before it may be whatever the model heard.
  EXPECT_TRUE(request_body(requests[0]).ends_with(R"(,"tone":"email"})")) << requests[0];
}

// Without SORRELVANE_API, --clean follows the saved choice, as dictations do.
TEST_F(TranscribeCommandTest, CleansAsTheSettingsChoose) {
  LoopbackServer service([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("200 OK", R"({"clean":"Dear team, done."})"));
  });
  ScopedEnv api("SORRELVANE_API", nullptr);
  std::string heard = run("transcribe " + wav.string()).output;
  // Drops the newline the command adds, so that the rules below work on the bare transcript; the
  // expected output gets its newline back in the loop.
  heard.pop_back();
  const std::string url = service.url();
  // No settings means the built-in rules with the tone "auto". The next two rows give a service
  // address as well, yet must not use it, since "builtin" and "off" decide; only "service" yields
  // the server's text.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", clean_with_rules(heard, "auto")},
      {R"({"tone":"email","cleanup":"builtin","cleanup_url":")" + url + "\"}", clean_with_rules(heard, "email")},
      {R"({"cleanup":"off","cleanup_url":")" + url + "\"}", heard},
      {R"({"cleanup":"service","cleanup_url":")" + url + "\"}", "Dear team, done."},
  };
  for (const auto& [settings, expected] : cases) {
    // Each round overwrites the same file and starts the program afresh, so no setting is carried
    // over from the row before.
    write_text_file(home.path() / ".config/sorrelvane/config.json", settings);
    auto result = run("transcribe " + wav.string() + " --clean");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, expected + "\n") << settings;
  }
  // Counted over all four rows: the one request belongs to the last of them.
  EXPECT_EQ(service.requests().size(), 1u) << "only the service chosen is asked";
}

TEST_F(TranscribeCommandTest, SilencePrintsAnEmptyLineWithoutCleanup) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const fs::path silence = home.path() / "silence.wav";
  SNDFILE* file = sf_open(silence.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  // 32000 zero samples at 16000 Hz are two seconds of silence.
  const std::vector<float> samples(32000, 0.0f);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  // The service is ready to answer with words, so asking it about silence would show twice: in the
  // printed text and in the list of requests.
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
  // Status 1 stands for a file that cannot be read, status 2 for a command line that is refused. A
  // flag given twice counts among the latter.
  EXPECT_EQ(run("transcribe " + (home.path() / "missing.wav").string()).exit_status, 1);
  EXPECT_EQ(run("transcribe").exit_status, 2);
  EXPECT_EQ(run("transcribe " + wav.string() + " --other").exit_status, 2);
  EXPECT_EQ(run("transcribe " + wav.string() + " --phrases --phrases").exit_status, 2);
}

// The transcript is what the user asked for: a standard output that takes
// nothing (a full disk, a reader gone) fails with one line, never quietly.
struct UnwritableOutput {
  const char* name;
  const char* stdout_in_python;  // what the program's standard output is
  const char* reason;
};
void PrintTo(const UnwritableOutput& c, std::ostream* out) { *out << c.name; }

class UnwritableOutputTest : public TranscribeCommandTest, public testing::WithParamInterface<UnwritableOutput> {};

TEST_P(UnwritableOutputTest, FailsWithOneLine) {
  const std::string script = std::string("import os, subprocess, sys; done = subprocess.run(sys.argv[1:], stdout=") +
                             GetParam().stdout_in_python + ", stderr=subprocess.PIPE); " +
                             "print(done.returncode); sys.stdout.write(done.stderr.decode())";
  auto result =
      run_command(std::string(PYTHON) + " -c \"" + script + "\" " + SORRELVANE + " transcribe " + wav.string());
  EXPECT_EQ(result.output, std::string("1\nsorrelvane: transcribe: standard output: ") + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UnwritableOutputTest,
    testing::Values(UnwritableOutput{"FullDisk", "open('/dev/full', 'w')", "No space left on device"},
                    UnwritableOutput{"ReaderGone", "(lambda r, w: (os.close(r), w)[1])(*os.pipe())", "Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sound without a pause is one phrase: the same text as one pass.
TEST_F(TranscribeCommandTest, PhraseByPhraseWithoutAPauseIsOnePass) {
  // The 80 ms gaps in the fixture's sound do not count as pauses here. The two runs are compared
  // with each other, so the test does not depend on the words the model finds.
  auto whole = run("transcribe " + wav.string());
  auto phrases = run("transcribe " + wav.string() + " --phrases");
  EXPECT_EQ(phrases.exit_status, 0);
  EXPECT_EQ(phrases.output, whole.output);
}

// Hostile sound files: refused with the stated limit, or their impossible
// samples heard as silence, never a huge allocation.
// AddressSanitizer holds freed blocks back in a quarantine of up to 256 MB,
// so the same program measures that much higher in its build.
#if defined(__SANITIZE_ADDRESS__)
constexpr long PEAK_LIMIT_KIB = (400 + 256) * 1024;
#else
// In KiB, the unit of peak_rss_kib: 400 * 1024 is 409600 KiB, or 400 MiB, for the whole program
// with its model loaded.
constexpr long PEAK_LIMIT_KIB = 400 * 1024;
#endif

// Samples are stored as floats because 16-bit PCM has no way to hold NaN or infinity. The rate
// goes only into the header, so a small file can claim a very long duration.
void write_float_wav(const fs::path& path, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// A short FLAC whose stream header gives `total` as its sample count (36
// bits; 0 means the length is not stated).
void write_flac_claiming(const fs::path& path, uint64_t total) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The sound itself is one real second; only the count in the header is changed, after the file
  // has been closed.
  std::vector<float> samples(16000, 0.1f);
  sf_writef_float(file, samples.data(), 16000);
  sf_close(file);
  std::string bytes = read_text_file(path);
  // "fLaC", the block header, then STREAMINFO: the total sample count is the
  // low 4 bits of its byte 13 and all of bytes 14 to 17.
  bytes[8 + 13] = static_cast<char>((bytes[8 + 13] & 0xF0) | static_cast<int>(total >> 32));
  // Big-endian: byte 14 takes total >> 24 and byte 17 takes total >> 0. The offset 8 skips the
  // 4-byte marker and the 4-byte block header. The total must stay below 2^36, or the line above
  // would spill into the upper half of byte 13, which belongs to the bits per sample.
  for (size_t i = 14; i < 18; ++i) bytes[8 + i] = static_cast<char>(total >> (8 * (17 - i)));
  write_text_file(path, bytes);
}

// A 16-bit PCM WAV header claiming `rate` and `channels`, followed by
// `seconds` of silence left as a hole in the file: gigabytes of sound that
// cost no disk.
void write_sparse_wav(const fs::path& path, uint32_t rate, uint16_t channels, uint32_t seconds) {
  const uint32_t block = 2u * channels;
  const uint64_t data = uint64_t{rate} * block * seconds;
  ASSERT_LT(data, uint64_t{1} << 32);
  std::string header;
  const auto put = [&header](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>(value >> (8 * i)));
  };
  header += "RIFF";
  put(36 + data, 4);
  header += "WAVEfmt ";
  put(16, 4), put(1, 2), put(channels, 2), put(rate, 4), put(uint64_t{rate} * block, 4), put(block, 2), put(16, 2);
  header += "data";
  put(data, 4);
  write_text_file(path, header);
  fs::resize_file(path, header.size() + data);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The sound is given as a function because its path exists only once the fixture has its home.
struct HostileSound {
  const char* name;
  std::function<void(const fs::path&)> write;
  int exit_status;
  const char* error;  // in standard error; nullptr when the file is transcribed
};

// Takes WithParamInterface rather than TestWithParam, which would bring in testing::Test a second
// time beside the fixture.
class HostileSoundTest : public TranscribeCommandTest, public testing::WithParamInterface<HostileSound> {};

TEST_P(HostileSoundTest, EndsWithinBoundedMemory) {
  // Without an extension the format can only be told from the content.
  const fs::path sound = home.path() / "sound";
  GetParam().write(sound);
  auto measured = run_measured({SORRELVANE, "transcribe", sound.string()});
  EXPECT_EQ(measured.exit_status, GetParam().exit_status) << measured.errors;
  if (GetParam().error) {
    EXPECT_NE(measured.errors.find(GetParam().error), std::string::npos) << measured.errors;
  }
  EXPECT_LT(measured.peak_rss_kib, PEAK_LIMIT_KIB);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSoundTest,
    testing::Values(
        HostileSound{"FlacClaimingYears", [](const fs::path& p) { write_flac_claiming(p, (1ULL << 36) - 1); }, 1,
                     ": longer than one hour\n"},
        HostileSound{"FlacOfUnstatedLength", [](const fs::path& p) { write_flac_claiming(p, 0); }, 0, nullptr},
        HostileSound{"WavAtOneHertz",
                     [](const fs::path& p) { write_float_wav(p, 1, std::vector<float>(32768, 0.1f)); }, 1,
                     ": longer than one hour\n"},
        // Converted in pieces: the old whole-file copy at the file's own rate
        // took 4 bytes for each of its 150 million samples.
        HostileSound{"WavAtOneMegahertz", [](const fs::path& p) { write_sparse_wav(p, 1000000, 1, 150); }, 0,
                     nullptr},
        HostileSound{"WavOf32ChannelsAtOneMegahertz",
                     [](const fs::path& p) { write_sparse_wav(p, 1000000, 32, 8); }, 0, nullptr},
        HostileSound{"WavOf32ChannelsAt192kHz", [](const fs::path& p) { write_sparse_wav(p, 192000, 32, 60); }, 0,
                     nullptr},
        // Refused at once, as any file that is not a regular one: opening a
        // FIFO to read it would wait for a writer that never comes.
        HostileSound{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1,
                     ": not a regular file\n"},
        HostileSound{"Folder", [](const fs::path& p) { fs::create_directory(p); }, 1, ": not a regular file\n"},
        HostileSound{"WavOfNaN",
                     [](const fs::path& p) { write_float_wav(p, 16000, std::vector<float>(16000, NAN)); }, 0,
                     nullptr},
        HostileSound{"WavOfInfinities",
                     [](const fs::path& p) {
                       std::vector<float> samples(16000, INFINITY);
                       for (size_t i = 0; i < samples.size(); i += 2) samples[i] = -INFINITY;
                       write_float_wav(p, 16000, samples);
                     },
                     0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The cleanup service's answer as the terminal gets it.
class CleanedOutputTest : public TranscribeCommandTest {
 protected:
  // The answer is sent as it stands, so it must be a complete HTTP response. The server's handler
  // refers to the parameter, which outlives the server declared inside.
  MeasuredRun clean_with(std::string answer) {
    LoopbackServer service([&answer](const std::string&, LoopbackServer::Connection& c) { c.send(answer); });
    ScopedEnv api("SORRELVANE_API", service.url().c_str());
    return run_measured({SORRELVANE, "transcribe", wav.string(), "--clean"});
  }
};

TEST_F(CleanedOutputTest, HundredMegabyteAnswerGivesTheRulesTextInBoundedMemory) {
  std::string heard = run("transcribe " + wav.string()).output;
  heard.pop_back();
  const std::string clean(100 * 1024 * 1024, 'a');
  auto measured = clean_with(LoopbackServer::answer("200 OK", R"({"clean":")" + clean + R"("})"));
  EXPECT_EQ(measured.exit_status, 0);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not up to 100 MB of text.
  EXPECT_TRUE(measured.output == clean_with_rules(heard, "auto") + "\n") << measured.output.size() << " bytes printed";
  EXPECT_LT(measured.peak_rss_kib, PEAK_LIMIT_KIB);
}

TEST_F(CleanedOutputTest, ControlCharactersNeverReachTheTerminal) {
  // The escapes sit in a raw string, so the program's JSON parser decodes them. ESC, BEL, CR, NUL
  // and U+009B must vanish, while the line feed and tab stay; "[2J" remains as harmless plain
  // text, and the text after the NUL is not cut off.
  auto measured =
      clean_with(LoopbackServer::answer("200 OK", R"({"clean":"a\u001b[2Jb\u0007c\r\nd\u0000e\tf\u009bg"})"));
  EXPECT_EQ(measured.exit_status, 0);
  EXPECT_EQ(measured.output, "a[2Jbc\nde\tfg\n");
}

TEST(CommandLineTest, HelpPrintsUsageAndUnknownArgumentsAreRefused) {
  auto help = run("--help");
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.output.find("usage:\n  sorrelvane "), std::string::npos) << help.output;
  EXPECT_EQ(run("--bogus").exit_status, 2) << "an unknown argument must not start the desktop program";
}

// Holds only the middle of the message; the test adds the program name in front and the pointer to
// the help behind.
struct RefusalCase {
  const char* arguments;
  const char* line;  // on standard error
};

class CommandLineRefusal : public testing::TestWithParam<RefusalCase> {};

// One line names the word at fault; nothing starts.
TEST_P(CommandLineRefusal, NamesTheWordAndPointsToTheHelp) {
  auto refused = run_command(std::string(SORRELVANE) + " " + GetParam().arguments + " 2>&1 >/dev/null");
  EXPECT_EQ(refused.exit_status, 2);
  // Compares the whole of standard error, so a second line would fail the test too.
  EXPECT_EQ(refused.output, std::string("sorrelvane: ") + GetParam().line + "; see sorrelvane --help\n");
}

// In "--hotkey F9 F10" the chord is F9 and the next word is the surplus one. The last row expects
// a refusal of the flag although no x.wav is written here, so arguments are checked before the
// file is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefusal,
    testing::Values(RefusalCase{"bogus", "unknown command \"bogus\""},
                    RefusalCase{"--bogus", "unknown command \"--bogus\""},
                    RefusalCase{"press now", "unexpected \"now\""},
                    RefusalCase{"--version twice", "unexpected \"twice\""},
                    RefusalCase{"--hotkey", "--hotkey needs a chord"},
                    RefusalCase{"--hotkey F9 F10", "unexpected \"F10\""},
                    RefusalCase{"transcribe", "transcribe needs a FILE"},
                    RefusalCase{"transcribe x.wav --clean --other", "transcribe: unexpected \"--other\""}));

// A reader that went away makes the write fail with EPIPE; the program is not
// killed by SIGPIPE (the child starts with SIGPIPE's default action).
TEST(CommandLineTest, WritingToAClosedPipeDoesNotKillTheProgram) {
  // Python's subprocess reports death by a signal as a negative number, -13 for SIGPIPE on Linux,
  // so the printed 0 shows an ordinary, successful exit.
  auto result = run_command(std::string(PYTHON) +
                            " -c 'import os, subprocess, sys; r, w = os.pipe(); os.close(r); "
                            "print(subprocess.run([sys.argv[1], \"--version\"], stdout=w).returncode)' " +
                            SORRELVANE);
  EXPECT_EQ(result.output, "0\n");
}

}  // namespace
}  // namespace sorrelvane
