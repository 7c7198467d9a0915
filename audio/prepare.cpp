// Built with -ffp-contract=off: a fused multiply-add would round differently.
#include "audio/prepare.h"

#include <soxr.h>

#include <cmath>
#include <utility>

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

std::size_t mono_length(std::size_t samples, std::size_t channels) { return (samples + channels - 1) / channels; }

// Writes mono_length(samples.size(), channels) samples to `mono`.
void downmix_into(std::span<const float> samples, std::size_t channels, float* mono) {
  const std::size_t whole = samples.size() / channels;
  if (channels == 1) {
    std::copy(samples.begin(), samples.end(), mono);
    return;
  }
  if (channels == 2) {
    average_frames<2>(samples.data(), mono, whole, channels);
  } else {
    average_frames<0>(samples.data(), mono, whole, channels);
  }
  // A short last frame is still divided by the full channel count.
  if (whole < mono_length(samples.size(), channels)) {
    float sum = -0.0f;
    for (float value : samples.subspan(whole * channels)) sum += value;
    mono[whole] = sum / static_cast<float>(channels);
  }
}

// NaN or infinity is no sound anyone made: a filter would smear it over its
// neighbours, and the recogniser spins on it.
void silence_non_finite(std::span<float> samples) {
  for (float& sample : samples) {
    if (!std::isfinite(sample)) sample = 0.0f;
  }
}

// At rates below 16 kHz a step takes fewer frames, so that its output is no
// longer than a step's at 16 kHz.
std::size_t block_frames_for(uint32_t sample_rate) {
  const uint64_t scaled = uint64_t{SpeechConverter::BLOCK_FRAMES} * sample_rate / TARGET_SAMPLE_RATE;
  return std::clamp<uint64_t>(scaled, 1, SpeechConverter::BLOCK_FRAMES);
}

// Room for one step's output and what the filter may still hold besides;
// when upsampling from a very low rate the rest comes out in later steps.
constexpr std::size_t OUTPUT_ROOM = 2 * SpeechConverter::BLOCK_FRAMES;

}  // namespace

// libsoxr at its 'high quality' setting (20-bit precision, its default
// rolloff): measured by bench/resampler_bench, every alias of a swept tone is
// more than 100 dB down, at well under a millisecond of one core per second
// of 48 kHz sound.
struct SpeechConverter::Resampler {
  soxr_t handle = nullptr;
  explicit Resampler(uint32_t sample_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the capture callback must not start or wait for others.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    handle = soxr_create(sample_rate, TARGET_SAMPLE_RATE, 1, &error, &io, &quality, &runtime);
    if (error) handle = nullptr;
  }
  ~Resampler() { soxr_delete(handle); }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
};

SpeechConverter::SpeechConverter(uint32_t sample_rate, uint16_t channels)
    : sample_rate_(sample_rate),
      channels_(std::max<uint16_t>(channels, 1)),
      block_frames_(block_frames_for(sample_rate)),
      mono_(block_frames_),
      out_(OUTPUT_ROOM) {
  if (sample_rate != TARGET_SAMPLE_RATE && sample_rate != 0) resampler_ = std::make_unique<Resampler>(sample_rate);
}

SpeechConverter::~SpeechConverter() = default;

bool SpeechConverter::usable() const {
  return sample_rate_ == TARGET_SAMPLE_RATE || (resampler_ && resampler_->handle);
}

void SpeechConverter::reset() {
  if (resampler_ && resampler_->handle) soxr_clear(resampler_->handle);
}

std::span<const float> SpeechConverter::mono_block(std::span<const float> samples) {
  if (!usable()) return {};
  const std::span<float> mono(mono_.data(), mono_length(samples.size(), channels_));
  downmix_into(samples, channels_, mono.data());
  silence_non_finite(mono);
  return mono;
}

std::span<const float> SpeechConverter::resample(std::span<const float>& pending) {
  if (!resampler_) return std::exchange(pending, {});  // 16 kHz already
  size_t used = 0;
  size_t made = 0;
  soxr_process(resampler_->handle, pending.data(), pending.size(), &used, out_.data(), out_.size(), &made);
  // A resampler that takes nothing and gives nothing would never finish.
  pending = used == 0 && made == 0 ? std::span<const float>() : pending.subspan(used);
  const std::span<float> out(out_.data(), made);
  // Sound at full scale can ring past the largest float in the filter.
  silence_non_finite(out);
  return out;
}

std::span<const float> SpeechConverter::drain() {
  if (!resampler_ || !resampler_->handle) return {};
  size_t made = 0;
  soxr_process(resampler_->handle, nullptr, 0, nullptr, out_.data(), out_.size(), &made);
  const std::span<float> out(out_.data(), made);
  silence_non_finite(out);
  return out;
}

std::vector<float> prepare_audio(std::span<const float> samples, uint32_t sample_rate, uint16_t channels) {
  std::vector<float> prepared;
  if (samples.empty() || sample_rate == 0) return prepared;
  SpeechConverter converter(sample_rate, channels);
  const std::size_t frames = mono_length(samples.size(), converter.channels());
  prepared.reserve(static_cast<std::size_t>(static_cast<uint64_t>(frames) * TARGET_SAMPLE_RATE / sample_rate) + 1);
  const auto keep = [&prepared](std::span<const float> out) { prepared.insert(prepared.end(), out.begin(), out.end()); };
  converter.convert(samples, keep);
  converter.finish(keep);
  return prepared;
}

std::vector<float> downmix_to_mono(std::span<const float> samples, uint16_t channels) {
  const std::size_t ch = std::max<uint16_t>(channels, 1);
  std::vector<float> mono(mono_length(samples.size(), ch));
  downmix_into(samples, ch, mono.data());
  return mono;
}

}  // namespace sorrelvane
