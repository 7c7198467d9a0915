#include "audio/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/prepare.h"
#include "audio/recording_buffer.h"
#include "tests/audio/fake_audio_host.h"

namespace sorrelvane {
namespace {

using platform::InputConfig;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Runs the capture thread over `commands` until it is joined; returns what
// it wrote to standard error.
std::string run_capture(FakeAudioHost& host, const std::vector<AudioCommand>& commands,
                        std::string microphone = "") {
  CaptureStderr();
  {
    Capture capture(host, [&microphone] { return microphone; });
    for (AudioCommand command : commands) capture.send(command);
  }
  return GetCapturedStderr();
}

// Leaves a recording and a format in the process-wide buffer, as an earlier
// dictation would.
void leave_old_recording() {
  auto& buffer = RecordingBuffer::instance();
  const std::vector<float> old = {0.25f, 0.5f};
  buffer.set_format(16000, 1);
  buffer.append(std::span<const float>(old));
  buffer.set_format(12345, 7);
}

// The expected rate and channels are those in the buffer after the run, which are the old ones if
// the start failed before a format was known.
struct StartCase {
  std::string name;
  FakeDeviceScript device;
  std::string expected_stderr;
  uint32_t expected_rate;
  uint16_t expected_channels;
  std::vector<std::string> expected_log;
};

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, EmptiesTheRecordingAndReportsFailuresInOneLine) {
  const StartCase& c = GetParam();
  leave_old_recording();
  FakeAudioHost host({c.device});

  EXPECT_EQ(run_capture(host, {AudioCommand::Start}), c.expected_stderr);

  auto& buffer = RecordingBuffer::instance();
  // Holds for the failing rows too, so a Start discards the old recording even when no new one can
  // begin.
  EXPECT_TRUE(buffer.copy_samples().empty());
  EXPECT_EQ(buffer.sample_rate(), c.expected_rate);
  EXPECT_EQ(buffer.channels(), c.expected_channels);
  EXPECT_EQ(host.log(), c.expected_log);
}

// An error left out means that step succeeds. The config may also be an error itself, made with
// make_error.
FakeDeviceScript device_with(Result<InputConfig> config, std::optional<std::string> build_error = std::nullopt,
                             std::optional<std::string> stream_error = std::nullopt) {
  FakeDeviceScript device;
  device.config = std::move(config);
  device.build_error = std::move(build_error);
  device.stream_error = std::move(stream_error);
  return device;
}

FakeDeviceScript failing_to_play() {
  FakeDeviceScript device = device_with(InputConfig{48000, 1, "F32"});
  device.play_error = "corked";
  return device;
}

FakeDeviceScript no_device() {
  FakeDeviceScript device;
  device.present = false;
  return device;
}

// The rows run in the order in which a start can fail. BuildFails already leaves 32000/2 in the
// buffer, so the format is stored before the stream is built, and its log has no "build" entry
// because only a successful build is recorded. NoConfig shows that the device's own reason,
// "device busy", is not passed on.
INSTANTIATE_TEST_SUITE_P(
    Capture, StartTest,
    ::testing::Values(
        StartCase{"NoDevice", no_device(), "sorrelvane: no input device\n", 12345, 7, {"open default"}},
        StartCase{"NoConfig", device_with(make_error("device busy")), "sorrelvane: no input config\n", 12345, 7,
                  {"open default"}},
        StartCase{"BuildFails", device_with(InputConfig{32000, 2, "F32"}, "device in use"),
                  "sorrelvane: build stream failed: device in use\n", 32000, 2, {"open default"}},
        // A stream that does not start stays current until the channel closes.
        StartCase{"PlayFails", failing_to_play(), "sorrelvane: start stream failed: corked\n", 48000, 1,
                  {"open default", "build 1 48000/1", "play 1", "drop 1"}},
        // The error handler only reports; the stream stays until the channel closes.
        StartCase{"StreamError", device_with(InputConfig{16000, 1, "F32"}, std::nullopt, "device gone"),
                  "sorrelvane: stream error: device gone\n", 16000, 1,
                  {"open default", "build 1 16000/1", "play 1", "drop 1"}}),
    [](const auto& info) { return info.param.name; });

TEST(CaptureTest, StreamsAreReplacedOnlyAfterTheNewOnePlays) {
  const auto ok = device_with(InputConfig{48000, 2, "I16"});
  // One script for each Start, used in turn: the second finds no device, the other three work.
  FakeAudioHost host({ok, no_device(), ok, ok});

  const std::string errors = run_capture(host, {AudioCommand::Start, AudioCommand::Start, AudioCommand::Stop,
                                                AudioCommand::Stop, AudioCommand::Start, AudioCommand::Start});

  // A failed Start leaves the running stream alone; closing the channel drops the last one.
  EXPECT_EQ(errors, "sorrelvane: no input device\n");
  // The first Stop gives "drop 1" and the second leaves no trace. In the last replacement "play 3"
  // comes before "drop 2", so the old stream is still there if the new one fails. Builds are
  // numbered by success, so the failed Start uses up no number.
  EXPECT_EQ(host.log(), (std::vector<std::string>{"open default", "build 1 48000/2", "play 1",  //
                                                  "open default", "drop 1",                          //
                                                  "open default", "build 2 48000/2", "play 2",  //
                                                  "open default", "build 3 48000/2", "play 3", "drop 2",
                                                  "drop 3"}));
}

TEST(CaptureTest, StopWithoutAStreamDoesNothing) {
  leave_old_recording();
  FakeAudioHost host({});
  EXPECT_EQ(run_capture(host, {AudioCommand::Stop}), "");
  // Stop must leave the samples in the buffer; only a Start empties them.
  EXPECT_EQ(RecordingBuffer::instance().copy_samples(), (std::vector<float>{0.25f, 0.5f}));
  EXPECT_TRUE(host.log().empty());
}

// A cancelled dictation's (Drop) and every dictation's end (Release): the
// stream goes, and so does what it recorded, with or without a stream still
// open.
TEST(CaptureTest, DropAndReleaseEndTheStreamAndEmptyTheRecording) {
  for (AudioCommand command : {AudioCommand::Drop, AudioCommand::Release}) {
    leave_old_recording();
    FakeAudioHost idle({});
    EXPECT_EQ(run_capture(idle, {command}), "");
    EXPECT_TRUE(RecordingBuffer::instance().copy_samples().empty());
    EXPECT_TRUE(idle.log().empty());

    FakeDeviceScript device = device_with(InputConfig{16000, 1, "F32"});
    device.f32_data = {0.5f, 0.25f};
    FakeAudioHost recording({device});
    EXPECT_EQ(run_capture(recording, {AudioCommand::Start, command}), "");
    EXPECT_TRUE(RecordingBuffer::instance().copy_samples().empty());
    EXPECT_EQ(recording.log(), (std::vector<std::string>{"open default", "build 1 16000/1", "play 1", "drop 1"}));
  }
}

// Floats are asked for whatever the device's format, and recorded as the
// recogniser takes them, the end of the stream included.
// A tenth of a second of a ramp up to 1.5 (past full scale), interleaved.
std::vector<float> tenth_of_a_second(uint32_t rate, uint16_t channels) {
  std::vector<float> samples(std::size_t{rate} / 10 * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 1.5f * static_cast<float>(i) / samples.size();
  return samples;
}

TEST(CaptureTest, EveryFormatIsRecordedPreparedFromTheFloatsTheHostDelivers) {
  FakeDeviceScript i16 = device_with(InputConfig{48000, 2, "I16"});
  i16.f32_data = tenth_of_a_second(48000, 2);
  FakeDeviceScript f32 = device_with(InputConfig{44100, 1, "F32"});
  f32.f32_data = tenth_of_a_second(44100, 1);
  FakeDeviceScript u8 = device_with(InputConfig{22050, 3, "U8"});
  u8.f32_data = tenth_of_a_second(22050, 3);
  FakeAudioHost host({i16, f32, u8});
  auto& buffer = RecordingBuffer::instance();

  run_capture(host, {AudioCommand::Start});
  EXPECT_EQ(buffer.copy_samples().size(), 1600u);
  EXPECT_EQ(buffer.copy_samples(), prepare_audio(i16.f32_data, 48000, 2));
  run_capture(host, {AudioCommand::Start});
  EXPECT_EQ(buffer.copy_samples(), prepare_audio(f32.f32_data, 44100, 1));
  EXPECT_EQ(run_capture(host, {AudioCommand::Start}), "");
  EXPECT_EQ(buffer.copy_samples(), prepare_audio(u8.f32_data, 22050, 3));
  EXPECT_EQ(buffer.sample_rate(), 22050u);
  EXPECT_EQ(buffer.channels(), 3u);
  EXPECT_EQ(host.log(), (std::vector<std::string>{"open default", "build 1 48000/2", "play 1", "drop 1",  //
                                                  "open default", "build 2 44100/1", "play 2", "drop 2",  //
                                                  "open default", "build 3 22050/3", "play 3", "drop 3"}));
}

// The choice is asked on every Start; a device that is gone gives the default
// one and one line, every time it is missed.
TEST(CaptureTest, TheChosenMicrophoneIsRecordedAndAMissingOneFallsBackToTheDefault) {
  const auto ok = device_with(InputConfig{48000, 1, "F32"});
  // The second list names the microphones that can be opened by name; "unplugged" is not among
  // them.
  FakeAudioHost host({ok, ok}, {"usb-mic"});

  EXPECT_EQ(run_capture(host, {AudioCommand::Start}, "usb-mic"), "");
  EXPECT_EQ(run_capture(host, {AudioCommand::Start}, "unplugged"),
            "sorrelvane: microphone unplugged not found; recording the default one\n");
  // The failed "open unplugged" takes no script, so the second one is still there for the default
  // device, which becomes build 2.
  EXPECT_EQ(host.log(), (std::vector<std::string>{"open usb-mic", "build 1 48000/1", "play 1", "drop 1",  //
                                                  "open unplugged", "open default", "build 2 48000/1",
                                                  "play 2", "drop 2"}));
}

}  // namespace
}  // namespace sorrelvane
