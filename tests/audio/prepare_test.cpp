/*
 * Checks the path from an interleaved recording to 16 kHz mono: downmixing, resampling and both
 * together in prepare_audio. The table drives prepare_audio over empty, short, odd-rate and
 * zero-valued input, and two further tests call the stages directly. Results are mostly compared
 * as bit patterns, so the order of the float operations matters and not just their approximate
 * result.
 */
#include "audio/prepare.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace sorrelvane {
namespace {

// Distinct, exactly representable values.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i) / 1024.0f;
  return values;
}

// 48000 / 16000 = 3, so decimation keeps samples 0, 3, 6 and so on. It matches the expected output
// only for lengths divisible by three: for seven samples it would pick three values where the
// table expects two.
std::vector<float> every_third(const std::vector<float>& values) {
  std::vector<float> picked;
  for (std::size_t i = 0; i < values.size(); i += 3) picked.push_back(values[i]);
  return picked;
}

// Bit patterns, so that -0.0 and 0.0 differ and a last-bit rounding shows.
std::vector<uint32_t> bits(const std::vector<float>& values) {
  std::vector<uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<uint32_t>(v));
  return out;
}

struct PrepareCase {
  std::string name;
  std::vector<float> samples;
  uint32_t sample_rate;
  uint16_t channels;
  std::vector<float> expected;
  // When false, the contents of expected are ignored but its size still counts.
  bool check_values = true;  // false: only the length is fixed
};

class PrepareAudioTest : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareAudioTest, GivesMono16kHz) {
  const PrepareCase& c = GetParam();
  const std::vector<float> out = prepare_audio(c.samples, c.sample_rate, c.channels);
  // Stops the test here on a wrong length, before the values are compared.
  ASSERT_EQ(out.size(), c.expected.size());
  if (c.check_values) {
    EXPECT_EQ(bits(out), bits(c.expected));
  }
}

// The output length is the input length divided by the rate ratio, rounded down: 7 / 3 gives 2
// samples and 2 / 3 gives none. At 24 kHz the step is 1.5, so the second output lies halfway
// between 1.0 and 0.5, which is 0.75. At 8 kHz the step is 0.5, and position 1.5 has no right
// neighbour, so the last sample repeats.
INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareAudioTest,
    ::testing::Values(
        PrepareCase{"EmptyStereo48k", {}, 48000, 2, {}},
        PrepareCase{"EmptyMono16k", {}, 16000, 1, {}},
        PrepareCase{"ChannelsZeroCountAsOne", {0.1f, 0.2f, 0.3f}, 16000, 0, {0.1f, 0.2f, 0.3f}},
        PrepareCase{"Mono16kIsUnchanged", ramp(1000), 16000, 1, ramp(1000)},
        // The short last frame is still divided by two.
        PrepareCase{"StereoDownmix", {0.5f, -0.5f, 1.0f, 0.0f, 0.25f}, 16000, 2, {0.0f, 0.5f, 0.125f}},
        // Left to right: (1 + 1e8) rounds to 1e8, then - 1e8 gives 0; any other order gives 1/3.
        PrepareCase{"SumsLeftToRight", {1.0f, 1e8f, -1e8f}, 16000, 3, {0.0f}},
        PrepareCase{"Decimates48k", ramp(48000), 48000, 1, every_third(ramp(48000))},
        PrepareCase{"SevenSamplesAt48k", ramp(7), 48000, 1, {ramp(7)[0], ramp(7)[3]}},
        PrepareCase{"TwoSamplesAt48kAreTooShort", {0.5f, 0.25f}, 48000, 1, {}},
        PrepareCase{"OneSecondAt44100", ramp(44100), 44100, 1, std::vector<float>(16000), false},
        PrepareCase{"TenthOfASecondAt44100", ramp(4410), 44100, 1, std::vector<float>(1600), false},
        PrepareCase{"Interpolates24k", {0.0f, 1.0f, 0.5f}, 24000, 1, {0.0f, 0.75f}},
        PrepareCase{"Upsamples8kRepeatingTheLastSample", {0.0f, 1.0f}, 8000, 1, {0.0f, 0.5f, 1.0f, 1.0f}},
        PrepareCase{"RateZeroGivesNothing", {0.5f}, 0, 1, {}}),
    [](const auto& info) { return info.param.name; });

TEST(DownmixToMonoTest, OneChannelIsTheInput) {
  // The negative zero catches a downmix that adds to 0.0f even for one channel: 0.0f + -0.0f is
  // +0.0f, which has other bits.
  const std::vector<float> samples = {-0.0f, 0.5f, -1.25f};
  EXPECT_EQ(bits(downmix_to_mono(samples, 1)), bits(samples));
}

TEST(ResampleLinearTest, InterpolatesBetweenNeighboursAndClampsAtTheEnd) {
  // Position 1.25 lies a quarter of the way from 1.0 to 3.0, hence 1.5.
  const std::vector<float> mono = {0.0f, 1.0f, 3.0f};
  // Positions 0, 1.25, 2.5 and 3.75: the last two clamp to the final sample.
  EXPECT_EQ(resample_linear(mono, 1.25, 4), (std::vector<float>{0.0f, 1.5f, 3.0f, 3.0f}));
}

}  // namespace
}  // namespace sorrelvane
