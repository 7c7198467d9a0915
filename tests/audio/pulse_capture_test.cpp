// The capture thread recording the test desktop's default PulseAudio source.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/recording_buffer.h"
#include "tests/audio/pipe_source.h"
#include "tests/common/eventually.h"

namespace sorrelvane {
namespace {

// The capture thread on the platform's default host, closed and joined at
// the end of the test whatever happens.
class CaptureThread {
 public:
  CaptureThread() {
    auto [tx, rx] = make_channel<AudioCommand>();
    tx_.emplace(std::move(tx));
    thread_ = std::thread([rx = std::move(rx)]() mutable { capture_loop(std::move(rx)); });
  }
  ~CaptureThread() { close(); }

  void send(AudioCommand command) { tx_->send(command); }
  void close() {
    tx_.reset();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::optional<Sender<AudioCommand>> tx_;
  std::thread thread_;
};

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

class PulseCaptureTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PulseCaptureTest, RecordsTheSourceUntilStopAndStartEmptiesTheRecording) {
  const SignalCase& c = GetParam();
  PipeSource source(c.pulse_format, c.sample_rate, c.channels);
  auto& buffer = RecordingBuffer::instance();
  CaptureThread capture;

  capture.send(AudioCommand::Start);
  ASSERT_TRUE(eventually(recorder_running));
  source.feed(c.audio);
  ASSERT_TRUE(eventually([&] { return buffer.copy_samples().size() >= c.recording.size(); }));
  capture.send(AudioCommand::Stop);
  ASSERT_TRUE(eventually(no_recorder));

  const Recording recording = buffer.read();
  EXPECT_EQ(recording.sample_rate, c.sample_rate);
  EXPECT_EQ(recording.channels, c.channels);
  ASSERT_EQ(recording.samples.size(), c.recording.size());
  EXPECT_TRUE(recording.samples == c.recording);
  EXPECT_TRUE(buffer.copy_samples() == c.recording) << "reading must leave the recording";

  capture.send(AudioCommand::Start);
  ASSERT_TRUE(eventually(recorder_running));
  EXPECT_TRUE(buffer.copy_samples().empty());

  // Closing the channel drops the live stream and ends the thread.
  capture.close();
  EXPECT_TRUE(no_recorder());
}

INSTANTIATE_TEST_SUITE_P(Pulse, PulseCaptureTest, ::testing::Values(s16_case(48000, 2), f32_case(44100, 1)),
                         [](const auto& info) { return info.param.pulse_format; });

}  // namespace
}  // namespace sorrelvane
