/*
 * Checks latest_level on a tone of known amplitude after silence, on constant signals, and on
 * inputs that have no usable level.
 */
#include "audio/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sorrelvane {
namespace {

// 1 kHz at 16 kHz, 50 ms of silence first: the level reads only the latest 50 ms.
std::vector<float> silence_then_tone(float amplitude, size_t tone_samples) {
  // 800 samples are 50 ms at 16 kHz, so a tone of 800 pushes the silence out of the window and a
  // shorter one leaves part of it in.
  std::vector<float> samples(800, 0.0f);
  for (size_t i = 0; i < tone_samples; ++i)
    samples.push_back(amplitude * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0)));
  return samples;
}

TEST(Level, IsTheRootMeanSquareOfTheLatestFiftyMilliseconds) {
  EXPECT_NEAR(latest_level(silence_then_tone(0.5f, 800), 16000, 1), 0.5 / std::sqrt(2.0), 1e-3);
  // Half the window is silent, so the mean square halves from 0.125 to 0.0625, whose root is 0.25.
  EXPECT_NEAR(latest_level(silence_then_tone(0.5f, 400), 16000, 1), 0.5 / 2.0, 1e-3) << "half of the window";
  EXPECT_EQ(latest_level(std::vector<float>(800, 0.0f), 16000, 1), 0.0f);
  EXPECT_FLOAT_EQ(latest_level(std::vector<float>(1600, -1.0f), 16000, 2), 1.0f) << "two channels, full scale";
  // Fewer samples than a window are still measured; their level of 4 is capped.
  EXPECT_FLOAT_EQ(latest_level(std::vector<float>(100, 4.0f), 16000, 1), 1.0f) << "at most 1";
  EXPECT_EQ(latest_level({}, 16000, 1), 0.0f);
  // No samples, a zero rate and NaN input each give 0 rather than NaN.
  EXPECT_EQ(latest_level(std::vector<float>(10, 0.5f), 0, 1), 0.0f);
  EXPECT_EQ(latest_level(std::vector<float>(10, std::numeric_limits<float>::quiet_NaN()), 16000, 1), 0.0f);
}

}  // namespace
}  // namespace sorrelvane
