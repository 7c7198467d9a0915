#include "audio/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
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
        PrepareCase{"NonFiniteIsSilence", {NAN, INFINITY, 0.5f, -INFINITY}, 16000, 1, {0.0f, 0.0f, 0.5f, 0.0f}},
        PrepareCase{"OneSecondAt48k", ramp(48000), 48000, 1, std::vector<float>(16000), false},
        PrepareCase{"OneSecondAt44100", ramp(44100), 44100, 1, std::vector<float>(16000), false},
        PrepareCase{"TenthOfASecondAt44100", ramp(4410), 44100, 1, std::vector<float>(1600), false},
        PrepareCase{"OneSecondAt8kUpsampled", ramp(8000), 8000, 1, std::vector<float>(16000), false},
        PrepareCase{"RateZeroGivesNothing", {0.5f}, 0, 1, {}}),
    [](const auto& info) { return info.param.name; });

TEST(DownmixToMonoTest, OneChannelIsTheInput) {
  // The negative zero catches a downmix that adds to 0.0f even for one channel: 0.0f + -0.0f is
  // +0.0f, which has other bits.
  const std::vector<float> samples = {-0.0f, 0.5f, -1.25f};
  EXPECT_EQ(bits(downmix_to_mono(samples, 1)), bits(samples));
}

// Sound above 8 kHz cannot be told apart at 16 kHz: it must be filtered
// away, not folded back into the speech band as a tone or hiss that was
// never there. Each signal fades in and out over 50 ms (an abrupt start
// would itself be sound in the speech band), and the energy that comes out
// is compared with the energy that went in.
constexpr double FADE_SECONDS = 0.05;

double fade(double t, double length) {
  const double edge = std::min({t, length - t, FADE_SECONDS}) / FADE_SECONDS;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(edge, 0.0));
}

// A linear sweep from `low` to `high` Hz over one second.
std::vector<float> sweep(uint32_t rate, double low, double high) {
  std::vector<float> samples(rate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase = 2 * std::numbers::pi * (low * t + (high - low) * t * t / 2);
    samples[i] = static_cast<float>(0.9 * fade(t, 1.0) * std::sin(phase));
  }
  return samples;
}

// White noise between `low` and `high` Hz: 400 tones of random phase spread
// evenly over the band.
std::vector<float> band_noise(uint32_t rate, double low, double high) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
  std::vector<double> sum(rate);
  for (int k = 0; k < 400; ++k) {
    const double frequency = low + (high - low) * (k + 0.5) / 400;
    const double start = phase(random);
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += std::sin(2 * std::numbers::pi * frequency * i / rate + start);
  }
  std::vector<float> samples(rate);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.03 * fade(static_cast<double>(i) / rate, 1.0) * sum[i]);
  return samples;
}

double mean_square(std::span<const float> samples) {
  double sum = 0;
  for (float v : samples) sum += static_cast<double>(v) * v;
  return sum / static_cast<double>(samples.size());
}

double level_change_db(std::span<const float> in, std::span<const float> out) {
  return 10 * std::log10(mean_square(out) / mean_square(in) + 1e-30);
}

struct AliasCase {
  const char* name;
  uint32_t rate;
  std::function<std::vector<float>(uint32_t rate, double low, double high)> signal;
};

class AliasRejectionTest : public testing::TestWithParam<AliasCase> {};

TEST_P(AliasRejectionTest, SoundAbove8kHzComesOutAtLeast60dBDown) {
  const AliasCase& c = GetParam();
  const double top = std::min(24000.0, c.rate / 2.0);
  const auto above = c.signal(c.rate, 8000, top);
  const auto out = prepare_audio(above, c.rate, 1);
  ASSERT_EQ(out.size(), TARGET_SAMPLE_RATE);
  const double rejected = level_change_db(above, out);
  EXPECT_LT(rejected, -60) << c.name;
  // The speech band itself goes through at its level.
  const auto speech_band = c.signal(c.rate, 100, 7000);
  EXPECT_NEAR(level_change_db(speech_band, prepare_audio(speech_band, c.rate, 1)), 0, 0.2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rates, AliasRejectionTest,
                         testing::Values(AliasCase{"Sweep22050", 22050, sweep}, AliasCase{"Sweep44100", 44100, sweep},
                                         AliasCase{"Sweep48000", 48000, sweep}, AliasCase{"Sweep96000", 96000, sweep},
                                         AliasCase{"Noise22050", 22050, band_noise},
                                         AliasCase{"Noise44100", 44100, band_noise},
                                         AliasCase{"Noise48000", 48000, band_noise},
                                         AliasCase{"Noise96000", 96000, band_noise}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream converted in the pieces a device delivers gives what converting it
// whole gives, and stereo is downmixed before it is resampled.
TEST(SpeechConverterTest, PiecesGiveTheWholeConversion) {
  const auto left = sweep(48000, 100, 12000);
  std::vector<float> stereo;
  for (float v : left) stereo.insert(stereo.end(), {v, v});
  SpeechConverter converter(48000, 2);
  std::vector<float> pieces;
  const auto keep = [&pieces](std::span<const float> out) { pieces.insert(pieces.end(), out.begin(), out.end()); };
  for (std::size_t at = 0; at < stereo.size(); at += 962) {
    converter.convert(std::span(stereo).subspan(at, std::min<std::size_t>(962, stereo.size() - at)), keep);
  }
  converter.finish(keep);
  EXPECT_EQ(pieces, prepare_audio(left, 48000, 1));
}

// At any rate and channel count, the converter's memory is its own blocks:
// a step hands at most about a 16 kHz block to its sink.
TEST(SpeechConverterTest, HandsOutSmallPiecesWhateverTheRate) {
  for (const auto& [rate, channels] : {std::pair<uint32_t, uint16_t>{1000000, 32}, {192000, 32}, {8000, 1}, {1, 1}}) {
    SpeechConverter converter(rate, channels);
    ASSERT_TRUE(converter.usable()) << rate;
    const std::vector<float> samples(std::size_t{channels} * std::min<uint32_t>(rate, 100000), 0.25f);
    std::size_t largest = 0;
    std::size_t total = 0;
    const auto measure = [&](std::span<const float> out) {
      largest = std::max(largest, out.size());
      total += out.size();
    };
    converter.convert(samples, measure);
    converter.finish(measure);
    EXPECT_LE(largest, 3 * SpeechConverter::BLOCK_FRAMES) << rate;
    const double seconds = static_cast<double>(samples.size() / channels) / rate;
    EXPECT_NEAR(static_cast<double>(total), seconds * TARGET_SAMPLE_RATE, 2) << rate;
  }
}

}  // namespace
}  // namespace sorrelvane
