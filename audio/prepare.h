// Converting a recording into what recognition takes: mono, 16 kHz samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sorrelvane {

std::vector<float> prepare_audio(std::span<const float> samples, uint32_t sample_rate, uint16_t channels);

}  // namespace sorrelvane
