/*
 * Runs a MicrophoneTest against scripted audio devices and checks the events it sends to the page.
 * Each case pairs a device script with the expected sv-heard payload; the test starts a run, waits
 * for that event and then looks at the levels sent along the way. Recognition is a lambda that
 * notes the number of samples and answers a fixed text, so neither sound hardware nor a speech
 * model is needed.
 */
#include "app/microphone_test.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/audio/fake_audio_host.h"
#include "tests/common/eventually.h"

namespace sorrelvane {
namespace {

using namespace std::chrono_literals;

// The events, from the test's own thread.
struct LockedPage : platform::EventSink {
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, std::string>> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Empty until sv-heard arrives. copy() takes the mutex, so this must not hold it as well:
  // std::mutex is not recursive.
  std::optional<nlohmann::json> heard() {
    for (const auto& [name, payload] : copy())
      if (name == "sv-heard") return nlohmann::json::parse(payload);
    return std::nullopt;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

struct Case {
  const char* name;
  FakeDeviceScript device;
  nlohmann::json heard;
  bool level_moves;
};

class MicrophoneCheck : public testing::TestWithParam<Case> {};

// The stream's samples reach the meter and, resampled to 16 kHz mono,
// recognition; a device that fails says why.
TEST_P(MicrophoneCheck, ShowsTheLevelThenWhatWasHeard) {
  // Declared before test, as is recognised, so both outlive the object that refers to them.
  LockedPage page;
  size_t recognised = 0;
  MicrophoneTest test({
      .open_host = [] { return std::make_unique<FakeAudioHost>(std::deque{GetParam().device}); },
      .recognise =
          [&recognised](std::span<const float> samples) {
            recognised = samples.size();
            return Result<std::string>("hello");
          },
      .page = page,
      .length = 30ms,
      .tick = 10ms,
  });
  ASSERT_TRUE(test.start(""));
  EXPECT_FALSE(test.start("")) << "one at a time";
  ASSERT_TRUE(eventually([&] { return page.heard().has_value(); }));
  EXPECT_EQ(*page.heard(), GetParam().heard);
  std::vector<float> levels;
  for (const auto& [name, payload] : page.copy())
    if (name == "sv-test-level") levels.push_back(std::stof(payload));
  if (GetParam().heard.contains("text")) {
    // A length of 30 ms at one tick every 10 ms gives 3 levels. The 96000 values are 48000 stereo
    // frames, and a third of those is 16000.
    EXPECT_EQ(levels.size(), 3u);
    EXPECT_EQ(recognised, 16000u) << "a second of 48 kHz stereo, at 16 kHz mono";
  }
  for (float level : levels) EXPECT_EQ(level > 0.1f, GetParam().level_moves) << level;
  // The event can reach the page shortly before the run counts as over, so start is tried
  // repeatedly.
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(test.start("")); })) << "again once it has ended";
}

// A second of 48 kHz stereo at one value; or a stream that fails.
FakeDeviceScript delivering(float value) {
  FakeDeviceScript device;
  device.config = platform::InputConfig{48000, 2, "F32"};
  device.f32_data = std::vector<float>(96000, value);
  return device;
}

FakeDeviceScript absent() {
  FakeDeviceScript device;
  device.present = false;
  return device;
}

FakeDeviceScript failing(const char* error) {
  // Begins with a working device, so that only the missing samples and the error differ.
  FakeDeviceScript device = delivering(0.0f);
  device.f32_data.clear();
  device.stream_error = error;
  return device;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MicrophoneCheck,
    testing::Values(Case{"Speech", delivering(0.5f), {{"text", "hello"}}, true},
                    Case{"Silence", delivering(0.0f), {{"text", "hello"}}, false},
                    Case{"NoDevice", absent(), {{"error", "no microphone"}}, false},
                    Case{"StreamFails", failing("device gone"), {{"error", "device gone"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
