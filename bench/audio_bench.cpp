// Audio capture and preparation costs.
//   prepare_audio on one minute of 48 kHz stereo, beside a plain copy of the
//   same samples (the floor for anything that reads them all once);
//   on_input_data per 10 ms device buffer (converted to 16 kHz mono as it
//   comes) at recording lengths from nothing to nine minutes, counting heap
//   allocations per call.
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

// One data-handler call per iteration, with the recording already Arg
// minutes long: the cost must be the same from the first second to the
// tenth minute. Each minute measured starts again from that length (the
// refill is not timed). Allocations: one 64 KB chunk per second recorded,
// made outside the readers' lock.
void fill_minutes(std::span<const float> slice, int64_t minutes) {
  auto& recording = RecordingBuffer::instance();
  recording.clear_samples();
  recording.set_format(DEVICE_RATE, DEVICE_CHANNELS);
  for (int64_t i = 0; i < minutes * static_cast<int64_t>(BUFFERS_PER_MINUTE); ++i) on_input_data(slice);
}

void BM_OnInputData10msStereo(benchmark::State& state) {
  const std::vector<float> buffer = stereo_tone(BUFFER_FRAMES);
  const std::span<const float> slice(buffer);
  fill_minutes(slice, state.range(0));
  std::size_t in_minute = 0;
  std::size_t allocations = 0;
  std::size_t before = bench::allocation_count();
  for (auto _ : state) {
    on_input_data(slice);
    if (++in_minute == BUFFERS_PER_MINUTE) {
      state.PauseTiming();
      allocations += bench::allocation_count() - before;
      fill_minutes(slice, state.range(0));
      in_minute = 0;
      before = bench::allocation_count();
      state.ResumeTiming();
    }
  }
  allocations += bench::allocation_count() - before;
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnInputData10msStereo)->Arg(0)->Arg(1)->Arg(5)->Arg(9)->ArgName("minutes");

}  // namespace
}  // namespace sorrelvane

BENCHMARK_MAIN();
