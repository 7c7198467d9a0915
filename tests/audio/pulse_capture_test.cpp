// The capture thread recording the test desktop's PulseAudio sources: the
// exact preparation of 16-bit and float sources, espeak-ng speech from a source of
// every sample format, and the microphone the user chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/prepare.h"
#include "audio/recording_buffer.h"
#include "platform/pulse/backend.h"
#include "tests/audio/pipe_source.h"
#include "tests/common/command_output.h"
#include "tests/common/eventually.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

struct SignalCase {
  std::string pulse_format;
  uint32_t sample_rate;
  uint16_t channels;
  std::vector<std::byte> audio;   // what the source delivers
  std::vector<float> recording;   // what the buffer must then hold
};

// A quarter second of a ramp that visits most 16-bit values, and its exact
// recorded form.
SignalCase s16_case(uint32_t sample_rate, uint16_t channels) {
  const std::size_t count = sample_rate / 4 * channels;
  std::vector<int16_t> values(count);
  std::vector<float> recording(count);
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = static_cast<int16_t>(static_cast<int>(i * 131 % 65536) - 32768);
    recording[i] = static_cast<float>(values[i]) / 32768.0f;
  }
  std::vector<std::byte> audio(count * sizeof(int16_t));
  std::memcpy(audio.data(), values.data(), audio.size());
  return {"s16le", sample_rate, channels, audio, recording};
}

// Floats pass unchanged, beyond full scale too.
SignalCase f32_case(uint32_t sample_rate, uint16_t channels) {
  const std::size_t count = sample_rate / 4 * channels;
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(static_cast<int>(i % 3001) - 1500) / 1024.0f;
  std::vector<std::byte> audio(count * sizeof(float));
  std::memcpy(audio.data(), values.data(), audio.size());
  return {"float32le", sample_rate, channels, audio, values};
}

// The buffer holds the recording prepared, and the resampler puts out a
// sample only once it has the 25 ms after it: the sound is played twice
// over, and what its first playing prepares to is compared.
constexpr std::size_t RESAMPLER_LOOKAHEAD = TARGET_SAMPLE_RATE / 20;

std::vector<float> first_playing_prepared(const std::vector<float>& sound, uint32_t sample_rate, uint16_t channels) {
  std::vector<float> twice = sound;
  twice.insert(twice.end(), sound.begin(), sound.end());
  std::vector<float> prepared = prepare_audio(twice, sample_rate, channels);
  prepared.resize(prepare_audio(sound, sample_rate, channels).size());
  return prepared;
}

// One recording of the source: Start, the audio played twice, Stop; the
// first `count` samples recorded, those of the first playing.
Recording record(Capture& capture, PipeSource& source, std::span<const std::byte> audio, std::size_t count) {
  auto& buffer = RecordingBuffer::instance();
  capture.send(AudioCommand::Start);
  EXPECT_TRUE(eventually(recorder_running));
  source.feed(audio);
  source.feed(audio);
  EXPECT_TRUE(eventually([&] { return buffer.copy_samples().size() >= count + RESAMPLER_LOOKAHEAD; }));
  capture.send(AudioCommand::Stop);
  EXPECT_TRUE(eventually(no_recorder));
  Recording recording = buffer.read();
  recording.samples.resize(std::min(recording.samples.size(), count));
  return recording;
}

std::vector<float> first(std::vector<float> samples, std::size_t count) {
  samples.resize(std::min(samples.size(), count));
  return samples;
}

class PulseCaptureTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PulseCaptureTest, RecordsTheSourceUntilStopAndStartEmptiesTheRecording) {
  const SignalCase& c = GetParam();
  PipeSource source(c.pulse_format, c.sample_rate, c.channels);
  auto& buffer = RecordingBuffer::instance();
  std::optional<Capture> capture(std::in_place, pulse::open_audio_host());

  const auto expected = first_playing_prepared(c.recording, c.sample_rate, c.channels);
  const Recording recording = record(*capture, source, c.audio, expected.size());
  EXPECT_EQ(buffer.sample_rate(), c.sample_rate);
  EXPECT_EQ(buffer.channels(), c.channels);
  ASSERT_EQ(recording.samples.size(), expected.size());
  EXPECT_TRUE(recording.samples == expected);
  EXPECT_TRUE(first(buffer.copy_samples(), expected.size()) == expected) << "reading must leave the recording";

  capture->send(AudioCommand::Start);
  ASSERT_TRUE(eventually(recorder_running));
  EXPECT_TRUE(buffer.copy_samples().empty());

  // Destroying it drops the live stream and ends the thread.
  capture.reset();
  EXPECT_TRUE(no_recorder());
}

INSTANTIATE_TEST_SUITE_P(Pulse, PulseCaptureTest, ::testing::Values(s16_case(48000, 2), f32_case(44100, 1)),
                         [](const auto& info) { return info.param.pulse_format; });

// ---- Speech from a source of every format ---------------------------------------

namespace fs = std::filesystem;

// A second of espeak-ng speech, made once for the whole program.
const fs::path& spoken_wav() {
  static TempDir folder("sorrelvane-speech-");
  static const fs::path wav = [] {
    fs::path path = folder.path() / "spoken.wav";
    run_command("espeak-ng -w " + path.string() + " 'testing the microphone, one two three'");
    return path;
  }();
  return wav;
}

// The speech at the given rate and channel count in a raw sox encoding
// ("-e signed -b 16"), little-endian, without dither.
std::vector<std::byte> sox_speech(const std::string& encoding, uint32_t sample_rate, uint16_t channels) {
  TempDir folder("sorrelvane-sox-");
  const fs::path raw = folder.path() / "speech.raw";
  run_command("sox " + spoken_wav().string() + " -D -L -t raw " + encoding + " -r " + std::to_string(sample_rate) +
              " -c " + std::to_string(channels) + " " + raw.string() + " trim 0 1");
  const std::string bytes = read_text_file(raw);
  std::vector<std::byte> audio(bytes.size());
  std::memcpy(audio.data(), bytes.data(), bytes.size());
  return audio;
}

// 24-bit values in the low bytes of 32-bit words, from 32-bit samples.
std::vector<std::byte> s24_in_32(std::vector<std::byte> audio) {
  for (std::size_t at = 0; at + 4 <= audio.size(); at += 4) {
    int32_t value;
    std::memcpy(&value, &audio[at], 4);
    value >>= 8;
    std::memcpy(&audio[at], &value, 4);
  }
  return audio;
}

struct SpeechCase {
  std::string name;
  std::string pulse_format;
  std::string sox_encoding;  // empty: made from 32-bit samples
  uint32_t sample_rate;
  uint16_t channels;
  float tolerance;  // the format's own rounding, on prepared samples
};

class PulseFormatTest : public ::testing::TestWithParam<SpeechCase> {};

// Whatever the source's format, rate and channel count, the recording holds
// the samples the speech itself prepares to.
TEST_P(PulseFormatTest, SpeechFromTheSourcePreparesToTheSpeechItself) {
  const SpeechCase& c = GetParam();
  const std::vector<std::byte> audio = c.sox_encoding.empty()
                                           ? s24_in_32(sox_speech("-e signed -b 32", c.sample_rate, c.channels))
                                           : sox_speech(c.sox_encoding, c.sample_rate, c.channels);
  const std::vector<std::byte> exact = sox_speech("-e floating-point -b 32", c.sample_rate, c.channels);
  std::vector<float> speech(exact.size() / sizeof(float));
  std::memcpy(speech.data(), exact.data(), exact.size());
  ASSERT_EQ(speech.size(), std::size_t{c.sample_rate} * c.channels);

  PipeSource source(c.pulse_format, c.sample_rate, c.channels);
  Capture capture(pulse::open_audio_host());
  const auto expected = first_playing_prepared(speech, c.sample_rate, c.channels);
  const Recording recording = record(capture, source, audio, expected.size());
  EXPECT_EQ(RecordingBuffer::instance().sample_rate(), c.sample_rate);
  EXPECT_EQ(RecordingBuffer::instance().channels(), c.channels);
  const auto& prepared = recording.samples;
  ASSERT_EQ(prepared.size(), expected.size());
  ASSERT_EQ(prepared.size(), 16000u);
  float worst = 0.0f;
  double energy = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::abs(prepared[i] - expected[i]));
    energy += double{expected[i]} * expected[i];
  }
  EXPECT_LE(worst, c.tolerance);
  EXPECT_GT(std::sqrt(energy / static_cast<double>(expected.size())), 0.02) << "the speech is silent";
}

// PulseAudio 16's pipe source reads its FIFO in 4096-byte blocks and aborts
// the server on a partial frame, so every case's frame size divides 4096:
// packed 24-bit samples (s24le) and 6-channel 16-bit frames cannot be fed
// this way.
INSTANTIATE_TEST_SUITE_P(
    Pulse, PulseFormatTest,
    ::testing::Values(SpeechCase{"s16le_16k_mono", "s16le", "-e signed -b 16", 16000, 1, 1e-4f},
                      SpeechCase{"s24_32le_48k_stereo", "s24-32le", "", 48000, 2, 1e-6f},
                      SpeechCase{"s32le_48k_stereo", "s32le", "-e signed -b 32", 48000, 2, 1e-6f},
                      SpeechCase{"s32le_192k_4ch", "s32le", "-e signed -b 32", 192000, 4, 1e-6f},
                      SpeechCase{"float32le_96k_mono", "float32le", "-e floating-point -b 32", 96000, 1, 1e-6f},
                      SpeechCase{"s16le_22k_8ch", "s16le", "-e signed -b 16", 22050, 8, 1e-4f},
                      SpeechCase{"u8_8k_mono", "u8", "-e unsigned -b 8", 8000, 1, 0.008f},
                      SpeechCase{"alaw_8k_mono", "alaw", "-e a-law -b 8", 8000, 1, 0.035f},
                      SpeechCase{"ulaw_8k_stereo", "ulaw", "-e u-law -b 8", 8000, 2, 0.035f}),
    [](const auto& info) { return info.param.name; });

// ---- The chosen microphone --------------------------------------------------------

TEST(PulseMicrophoneTest, TheChosenSourceIsRecordedAndAMissingOneFallsBackToTheDefault) {
  const SignalCase signal = s16_case(16000, 1);
  PipeSource default_source("s16le", 16000, 1);
  PipeSource chosen_source("s16le", 16000, 1, /*make_default=*/false);
  // Set before each Start: the channel orders it before the capture thread reads it.
  std::string choice = chosen_source.name();
  Capture capture(pulse::open_audio_host(), [&choice] { return choice; });

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(record(capture, chosen_source, signal.audio, signal.recording.size()).samples == signal.recording);
  choice = "sv_test_unplugged";
  EXPECT_TRUE(record(capture, default_source, signal.audio, signal.recording.size()).samples == signal.recording);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sorrelvane: microphone sv_test_unplugged not found; recording the default one\n");
}

}  // namespace
}  // namespace sorrelvane
