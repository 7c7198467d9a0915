// Built with -ffp-contract=off: a fused multiply-add would round differently.
#include "audio/prepare.h"

#include <algorithm>
#include <cmath>

namespace sorrelvane {

namespace {

// Averages whole frames, adding each frame's values left to right from -0.0f.
// A channel count fixed at compile time (FixedChannels > 0) lets the compiler
// vectorise across frames without touching the order within a frame.
template <std::size_t FixedChannels>
void average_frames(const float* samples, float* mono, std::size_t frames, std::size_t channels) {
  const std::size_t ch = FixedChannels > 0 ? FixedChannels : channels;
  const auto divisor = static_cast<float>(ch);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = -0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += samples[frame * ch + c];
    mono[frame] = sum / divisor;
  }
}

std::vector<float> resampled(std::span<const float> mono, uint32_t sample_rate) {
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(TARGET_SAMPLE_RATE);
  const auto out_len = static_cast<uint64_t>(static_cast<double>(mono.size()) / ratio);
  return resample_linear(mono, ratio, out_len);
}

// NaN or infinity is no sound anyone made, and the recogniser spins on it.
void silence_non_finite(std::vector<float>& samples) {
  for (float& sample : samples) {
    if (!std::isfinite(sample)) sample = 0.0f;
  }
}

}  // namespace

std::vector<float> prepare_audio(std::span<const float> samples, uint32_t sample_rate, uint16_t channels) {
  if (samples.empty() || sample_rate == 0) return {};
  const uint16_t ch = std::max<uint16_t>(channels, 1);
  std::vector<float> prepared;
  if (ch == 1 && sample_rate != TARGET_SAMPLE_RATE) {
    prepared = resampled(samples, sample_rate);  // mono already: no copy to make first
  } else {
    prepared = downmix_to_mono(samples, ch);
    if (sample_rate != TARGET_SAMPLE_RATE) prepared = resampled(prepared, sample_rate);
  }
  silence_non_finite(prepared);
  return prepared;
}

std::vector<float> downmix_to_mono(std::span<const float> samples, uint16_t channels) {
  const std::size_t ch = std::max<uint16_t>(channels, 1);
  if (ch == 1) return {samples.begin(), samples.end()};

  std::vector<float> mono((samples.size() + ch - 1) / ch);
  const std::size_t whole = samples.size() / ch;
  if (ch == 2) {
    average_frames<2>(samples.data(), mono.data(), whole, ch);
  } else {
    average_frames<0>(samples.data(), mono.data(), whole, ch);
  }
  // A short last frame is still divided by the full channel count.
  if (whole < mono.size()) {
    float sum = -0.0f;
    for (float value : samples.subspan(whole * ch)) sum += value;
    mono.back() = sum / static_cast<float>(ch);
  }
  return mono;
}

std::vector<float> resample_linear(std::span<const float> mono, double ratio, uint64_t out_len) {
  if (mono.empty()) return {};
  const uint64_t last = mono.size() - 1;
  std::vector<float> out(out_len);
  // Indices and positions stay far below 2^53: the counter `n` holds i
  // exactly, and the signed conversion (one instruction) truncates exactly
  // like an unsigned one.
  double n = 0.0;
  for (uint64_t i = 0; i < out_len; ++i, n += 1.0) {
    const double pos = ratio * n;
    const int64_t idx = static_cast<int64_t>(pos);
    const float a = mono[std::min(static_cast<uint64_t>(idx), last)];
    const float b = mono[std::min(static_cast<uint64_t>(idx) + 1, last)];
    const auto frac = static_cast<float>(pos - static_cast<double>(idx));
    out[i] = a + (b - a) * frac;
  }
  return out;
}

}  // namespace sorrelvane
