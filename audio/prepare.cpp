#include "audio/prepare.h"

#include <algorithm>

namespace sorrelvane {

// Channels averaged, then linear interpolation to 16 kHz.
std::vector<float> prepare_audio(std::span<const float> samples, uint32_t sample_rate, uint16_t channels) {
  if (channels == 0 || sample_rate == 0) return {};
  std::vector<float> mono(samples.size() / channels);
  for (size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0;
    for (size_t c = 0; c < channels; ++c) sum += samples[frame * channels + c];
    mono[frame] = sum / channels;
  }
  if (sample_rate == 16000 || mono.empty()) return mono;
  const double step = sample_rate / 16000.0;
  std::vector<float> out(static_cast<size_t>(mono.size() / step));
  for (size_t i = 0; i < out.size(); ++i) {
    const double at = i * step;
    const size_t left = static_cast<size_t>(at);
    const size_t right = std::min(left + 1, mono.size() - 1);
    const float weight = static_cast<float>(at - left);
    out[i] = mono[left] * (1 - weight) + mono[right] * weight;
  }
  return out;
}

}  // namespace sorrelvane
