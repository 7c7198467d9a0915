/*
 * Cuts the newest stretch from interleaved samples and reduces it to one root-mean-square figure,
 * summed in double.
 */
#include "audio/level.h"

#include <algorithm>
#include <cmath>

namespace sorrelvane {

float latest_level(std::span<const float> samples, uint32_t sample_rate, uint16_t channels) {
  // At 48 kHz stereo: 48000 / 20 * 2 = 4800 samples. A rate below 20 divides to 0.
  const size_t window = size_t{sample_rate / LEVEL_WINDOWS_PER_SECOND} * std::max<uint16_t>(channels, 1);
  if (window == 0) return 0.0f;
  return level_of(samples.last(std::min(window, samples.size())));
}

float level_of(std::span<const float> window) {
  if (window.empty()) return 0.0f;
  double sum = 0.0;
  for (float sample : window)
    if (std::isfinite(sample)) sum += static_cast<double>(sample) * sample;
  return static_cast<float>(std::min(1.0, std::sqrt(sum / static_cast<double>(window.size()))));
}

}  // namespace sorrelvane
