#include "audio/level.h"

#include <algorithm>
#include <cmath>

namespace sorrelvane {

float latest_level(std::span<const float> samples, uint32_t sample_rate, uint16_t channels) {
  const size_t window = static_cast<size_t>(sample_rate * LEVEL_WINDOW_SECONDS) * std::max<uint16_t>(channels, 1);
  if (window == 0 || samples.empty()) return 0.0f;
  const auto latest = samples.last(std::min(window, samples.size()));
  double sum = 0.0;
  for (float sample : latest)
    if (std::isfinite(sample)) sum += static_cast<double>(sample) * sample;
  return static_cast<float>(std::min(1.0, std::sqrt(sum / static_cast<double>(latest.size()))));
}

}  // namespace sorrelvane
