// The PulseAudio backend of the audio input library, on the test desktop's
// daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/pulse/backend.h"
#include "tests/audio/pipe_source.h"
#include "tests/common/eventually.h"

namespace sorrelvane {
namespace {

using platform::InputConfig;

// Pairs the format a source is created with and the name the backend must report for it.
struct FormatCase {
  std::string pulse_format;
  std::string format_name;
};

class PulseConfigTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PulseConfigTest, TheDefaultSourceGivesItsRateChannelsAndFormat) {
  // The source makes itself the server's default here. An uncommon rate and channel count keep a
  // fixed fallback such as 48000 Hz stereo from passing.
  PipeSource source(GetParam().pulse_format, 22050, 3);
  auto device = pulse::open_audio_host()->default_input_device();
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config.value().sample_rate, 22050u);
  EXPECT_EQ(config.value().channels, 3u);
  EXPECT_EQ(config.value().sample_format, GetParam().format_name);
}

// s24le is expected back under the server's own name, unlike the others, which map to short names.
// The reported name also names each test, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Pulse, PulseConfigTest,
                         ::testing::Values(FormatCase{"s16le", "I16"}, FormatCase{"float32le", "F32"},
                                           FormatCase{"s32le", "I32"}, FormatCase{"u8", "U8"},
                                           FormatCase{"s24le", "s24le"}),
                         [](const auto& info) { return info.param.format_name; });

TEST(PulseStreamTest, ASourceThatGoesAwayIsReportedToTheErrorHandler) {
  PipeSource source("s16le", 48000, 1);
  auto device = pulse::open_audio_host()->default_input_device();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->default_input_config());

  // Atomic, so the handler may set it from another thread while the test polls. It is declared
  // before the stream, so it is destroyed after it and the captured reference stays valid for the
  // stream's lifetime.
  std::atomic<bool> failed = false;
  platform::StreamHandlers handlers{
      .on_f32 = [](std::span<const float>) {},
      .on_error = [&](const std::string& description) {
        EXPECT_FALSE(description.empty());
        failed = true;
      },
  };
  auto stream = device->build_input_stream(48000, 1, handlers);
  ASSERT_TRUE(stream) << stream.error().message;
  ASSERT_TRUE(stream.value()->play());
  // Waits until the server shows a connected, uncorked recorder; unloading earlier could remove
  // the source before the stream is recording from it.
  ASSERT_TRUE(eventually(recorder_running));

  source.unload();
  // The report arrives at some later moment, so the flag is polled instead of read once.
  EXPECT_TRUE(eventually([&] { return failed.load(); }));
}

// The device is found while its source exists and used after the source's destructor has run, so
// the failure must come back as an error from the build itself.
TEST(PulseStreamTest, AStreamForAMissingSourceCannotBeBuilt) {
  auto device = [] {
    PipeSource source("float32le", 16000, 1);
    auto device = pulse::open_audio_host()->default_input_device();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must
    // return the device.
    EXPECT_TRUE(device->default_input_config());
    return device;
  }();  // the source is gone again
  auto stream = device->build_input_stream(16000, 1, {});
  ASSERT_FALSE(stream);
  EXPECT_FALSE(stream.error().message.empty());
}

}  // namespace
}  // namespace sorrelvane
