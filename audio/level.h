// The input level a meter shows while the microphone records.
#pragma once

#include <cstdint>
#include <span>

namespace sorrelvane {

// The stretch of sound one reading of the meter covers.
inline constexpr double LEVEL_WINDOW_SECONDS = 0.05;

// The root mean square of the latest LEVEL_WINDOW_SECONDS of interleaved
// samples (all of them when there are fewer), 0 for silence up to 1 for a
// full-scale square wave; 0 without samples or a rate. Samples that are not
// finite count as silence.
float latest_level(std::span<const float> samples, uint32_t sample_rate, uint16_t channels);

}  // namespace sorrelvane
