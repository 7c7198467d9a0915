// Audio capture and preparation costs.
//   prepare_audio on one minute of 48 kHz stereo, beside a plain copy of the
//   same samples (the floor for anything that reads them all once);
//   on_input_data per 10 ms device buffer once the recording's capacity has
//   been reached, counting heap allocations (there should be none).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/capture.h"
#include "audio/prepare.h"
#include "audio/recording_buffer.h"
#include "bench/allocation_count.h"

namespace sorrelvane {
namespace {

constexpr uint32_t DEVICE_RATE = 48000;
constexpr uint16_t DEVICE_CHANNELS = 2;
constexpr std::size_t BUFFER_FRAMES = 480;  // 10 ms
constexpr std::size_t BUFFERS_PER_MINUTE = 6000;

// Interleaved stereo: 440 Hz left, 660 Hz right.
std::vector<float> stereo_tone(std::size_t frames) {
  std::vector<float> samples(frames * DEVICE_CHANNELS);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / DEVICE_RATE;
    samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
    samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660 * t));
  }
  return samples;
}

const std::vector<float>& one_minute() {
  static const std::vector<float> samples = stereo_tone(60 * DEVICE_RATE);
  return samples;
}

void BM_CopyOneMinute48kStereo(benchmark::State& state) {
  const auto& input = one_minute();
  for (auto _ : state) {
    std::vector<float> copy(input);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size() * sizeof(float)));
}
BENCHMARK(BM_CopyOneMinute48kStereo)->Unit(benchmark::kMillisecond);

void BM_PrepareAudioOneMinute48kStereo(benchmark::State& state) {
  const auto& input = one_minute();
  for (auto _ : state) {
    std::vector<float> prepared = prepare_audio(input, DEVICE_RATE, DEVICE_CHANNELS);
    benchmark::DoNotOptimize(prepared.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size() * sizeof(float)));
}
BENCHMARK(BM_PrepareAudioOneMinute48kStereo)->Unit(benchmark::kMillisecond);

// One data-handler call per iteration. The recording is emptied after each
// minute, as Start does, so capacity stays at one minute's worth.
void BM_OnInputData10msStereo(benchmark::State& state) {
  const std::vector<float> buffer(BUFFER_FRAMES * DEVICE_CHANNELS, 1.0f);
  const std::span<const float> slice(buffer);
  auto& recording = RecordingBuffer::instance();
  recording.clear_samples();
  for (std::size_t i = 0; i < BUFFERS_PER_MINUTE; ++i) on_input_data(slice);
  recording.clear_samples();

  std::size_t in_minute = 0;
  const std::size_t before = bench::allocation_count();
  for (auto _ : state) {
    on_input_data(slice);
    if (++in_minute == BUFFERS_PER_MINUTE) {
      recording.clear_samples();
      in_minute = 0;
    }
  }
  state.counters["allocations"] = static_cast<double>(bench::allocation_count() - before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnInputData10msStereo);

}  // namespace
}  // namespace sorrelvane

BENCHMARK_MAIN();
