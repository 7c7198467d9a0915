// The input level a meter shows while the microphone records: one reading
// for the dictation's (RecordingBuffer::level) and the microphone test's.
#pragma once

#include <cstdint>
#include <span>

namespace sorrelvane {

// The stretch of sound one reading of the meter covers: 50 ms, a twentieth
// of a second.
inline constexpr uint32_t LEVEL_WINDOWS_PER_SECOND = 20;

// The root mean square of the latest window of interleaved samples (all of
// them when there are fewer), 0 for silence up to 1 for a
// full-scale square wave; 0 without samples or a rate. Samples that are not
// finite count as silence.
float latest_level(std::span<const float> samples, uint32_t sample_rate, uint16_t channels);

// The same reading of samples that make one window already, in any order
// (a ring buffer's: the RMS does not depend on it); 0 without samples.
float level_of(std::span<const float> window);

}  // namespace sorrelvane
