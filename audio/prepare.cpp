// Built with -ffp-contract=off: a fused multiply-add would round differently.
#include "audio/prepare.h"

#include <algorithm>

namespace sorrelvane {

std::vector<float> prepare_audio(std::span<const float> samples, uint32_t sample_rate, uint16_t channels) {
  if (samples.empty() || sample_rate == 0) return {};
  const uint16_t ch = std::max<uint16_t>(channels, 1);
  std::vector<float> mono = downmix_to_mono(samples, ch);
  if (sample_rate == TARGET_SAMPLE_RATE) return mono;

  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(TARGET_SAMPLE_RATE);
  const auto out_len = static_cast<uint64_t>(static_cast<double>(mono.size()) / ratio);
  return resample_linear(mono, ratio, out_len);
}

std::vector<float> downmix_to_mono(std::span<const float> samples, uint16_t channels) {
  const std::size_t ch = std::max<uint16_t>(channels, 1);
  const auto divisor = static_cast<float>(ch);
  std::vector<float> mono((samples.size() + ch - 1) / ch);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    const auto chunk = samples.subspan(frame * ch, std::min(ch, samples.size() - frame * ch));
    float sum = -0.0f;
    for (float value : chunk) sum += value;
    mono[frame] = sum / divisor;
  }
  return mono;
}

std::vector<float> resample_linear(std::span<const float> mono, double ratio, uint64_t out_len) {
  if (mono.empty()) return {};
  const uint64_t last = mono.size() - 1;
  std::vector<float> out(out_len);
  for (uint64_t i = 0; i < out_len; ++i) {
    const double pos = ratio * static_cast<double>(i);
    const auto idx = static_cast<uint64_t>(pos);
    const float a = mono[std::min(idx, last)];
    const float b = mono[std::min(idx + 1, last)];
    const auto frac = static_cast<float>(pos - static_cast<double>(idx));
    out[i] = a + (b - a) * frac;
  }
  return out;
}

}  // namespace sorrelvane
