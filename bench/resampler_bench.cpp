// The resamplers Sorrelvane could prepare speech with, side by side:
//   alias energy: a sweep from 8 kHz to the top of the band (24 kHz at most),
//     faded in and out over 50 ms, converted to 16 kHz; everything that comes
//     out is sound that was never in the speech band (dB below the input);
//   CPU: milliseconds of one core per second of 48 kHz mono, best of 5 over
//     60 s of sound.
// "linear" is the plain linear interpolation audio/prepare.cpp used before
// libsoxr (at 48 kHz it is pure decimation); the libsoxr rows are its
// quality settings, "HQ" the one SpeechConverter uses.
//   build/bench/resampler_bench
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

#include "audio/prepare.h"

namespace sorrelvane {
namespace {

using Resample = std::function<std::vector<float>(std::span<const float> mono, uint32_t rate)>;

std::vector<float> linear(std::span<const float> mono, uint32_t rate) {
  const double ratio = static_cast<double>(rate) / TARGET_SAMPLE_RATE;
  const auto out_len = static_cast<uint64_t>(static_cast<double>(mono.size()) / ratio);
  std::vector<float> out(out_len);
  const uint64_t last = mono.size() - 1;
  for (uint64_t i = 0; i < out_len; ++i) {
    const double pos = ratio * static_cast<double>(i);
    const auto idx = static_cast<uint64_t>(pos);
    const float a = mono[std::min(idx, last)];
    const float b = mono[std::min(idx + 1, last)];
    out[i] = a + (b - a) * static_cast<float>(pos - static_cast<double>(idx));
  }
  return out;
}

Resample soxr_at(unsigned long recipe) {
  return [recipe](std::span<const float> mono, uint32_t rate) {
    std::vector<float> out(mono.size() * TARGET_SAMPLE_RATE / rate + 16);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    size_t made = 0;
    soxr_oneshot(rate, TARGET_SAMPLE_RATE, 1, mono.data(), mono.size(), nullptr, out.data(), out.size(), &made, &io,
                 &quality, &runtime);
    out.resize(made);
    return out;
  };
}

std::vector<float> product(std::span<const float> mono, uint32_t rate) { return prepare_audio(mono, rate, 1); }

std::vector<float> faded_sweep(uint32_t rate, double low, double high, double seconds) {
  std::vector<float> samples(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double edge = std::min({t, seconds - t, 0.05}) / 0.05;
    const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(edge, 0.0));
    samples[i] = static_cast<float>(0.9 * gain * std::sin(2 * std::numbers::pi * (low * t + (high - low) * t * t / (2 * seconds))));
  }
  return samples;
}

double mean_square(std::span<const float> samples) {
  double sum = 0;
  for (float v : samples) sum += static_cast<double>(v) * v;
  return sum / static_cast<double>(std::max<size_t>(samples.size(), 1));
}

double alias_db(const Resample& resample, uint32_t rate) {
  const auto sweep = faded_sweep(rate, 8000, std::min(24000.0, rate / 2.0), 1.0);
  return 10 * std::log10(mean_square(resample(sweep, rate)) / mean_square(sweep) + 1e-30);
}

double cpu_ms_per_second(const Resample& resample) {
  const auto sound = faded_sweep(48000, 100, 20000, 60.0);
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto out = resample(sound, 48000);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (out.empty()) return 0;
    best = std::min(best, took.count() / 60.0);
  }
  return best;
}

}  // namespace
}  // namespace sorrelvane

int main() {
  using namespace sorrelvane;
  const std::pair<const char*, Resample> rows[] = {
      {"linear (before)", linear},           {"soxr LQ", soxr_at(SOXR_LQ)},   {"soxr MQ", soxr_at(SOXR_MQ)},
      {"soxr HQ", soxr_at(SOXR_HQ)},         {"soxr VHQ", soxr_at(SOXR_VHQ)}, {"SpeechConverter (soxr HQ)", product},
  };
  std::printf("| resampler | alias dB @22.05k | @44.1k | @48k | @96k | CPU ms per s of 48 kHz |\n|---|---|---|---|---|---|\n");
  for (const auto& [name, resample] : rows) {
    std::printf("| %s |", name);
    for (uint32_t rate : {22050u, 44100u, 48000u, 96000u}) std::printf(" %.1f |", alias_db(resample, rate));
    std::printf(" %.3f |\n", cpu_ms_per_second(resample));
  }
}
