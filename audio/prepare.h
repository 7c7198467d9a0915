// Turns a recording as the device made it (interleaved, device rate) into
// what the recogniser takes: mono 32-bit floats at 16 kHz. The arithmetic is
// fixed to the last bit so that a recording always gives the same transcript.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sorrelvane {

inline constexpr uint32_t TARGET_SAMPLE_RATE = 16000;

// Averages each frame to one sample and, unless the rate is already 16 kHz,
// resamples linearly. `channels` 0 counts as 1; a `sample_rate` of 0 gives an
// empty result. Samples that come out NaN or infinite become silence (0).
std::vector<float> prepare_audio(std::span<const float> samples, uint32_t sample_rate, uint16_t channels);

// One sample per frame of `channels` values: their sum, added left to right
// from -0.0f, divided by `channels`. A short last frame is still divided by
// `channels`.
std::vector<float> downmix_to_mono(std::span<const float> samples, uint16_t channels);

// `out_len` samples; sample i interpolates `mono` at position ratio × i,
// clamped to the last sample.
std::vector<float> resample_linear(std::span<const float> mono, double ratio, uint64_t out_len);

}  // namespace sorrelvane
