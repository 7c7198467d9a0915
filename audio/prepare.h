// Turns sound as a device or a file gives it (interleaved, any rate) into
// what the recogniser takes: mono 32-bit floats at 16 kHz. The downmix is
// fixed to the last bit, and 16 kHz passes through it untouched; any other
// rate goes through a band-limited resampler (libsoxr), so that what lies
// above 8 kHz (hiss, the top of the fricatives) is filtered away instead of
// folding back into the speech band.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sorrelvane {

inline constexpr uint32_t TARGET_SAMPLE_RATE = 16000;

// Converts a stream piece by piece with a fixed amount of memory, so that
// neither a long recording nor a file with a high claimed rate costs more
// than its length at 16 kHz. Samples that are NaN or infinite become silence
// (0) before anything else sees them.
class SpeechConverter {
 public:
  // The most frames handled in one step (fewer at rates below 16 kHz, so
  // that a step's output stays as small).
  static constexpr std::size_t BLOCK_FRAMES = 1024;

  // `channels` 0 counts as 1. A `sample_rate` of 0 gives no output at all.
  SpeechConverter(uint32_t sample_rate, uint16_t channels);
  ~SpeechConverter();
  SpeechConverter(const SpeechConverter&) = delete;
  SpeechConverter& operator=(const SpeechConverter&) = delete;

  uint32_t sample_rate() const { return sample_rate_; }
  uint16_t channels() const { return channels_; }

  // False when no resampler could be made for the rate: nothing comes out.
  bool usable() const;

  // Converts interleaved samples (downmixed as downmix_to_mono does) and
  // hands the 16 kHz mono result to `sink(std::span<const float>)` in
  // pieces, in order. Every buffer it uses was made by the constructor.
  template <typename Sink>
  void convert(std::span<const float> samples, Sink&& sink) {
    const std::size_t block = block_frames_ * channels_;
    for (std::size_t at = 0; at < samples.size(); at += block) {
      auto pending = mono_block(samples.subspan(at, std::min(block, samples.size() - at)));
      while (!pending.empty()) {
        const auto out = resample(pending);
        if (!out.empty()) sink(out);
      }
    }
  }
  // The end of the stream: what the resampler still holds, then nothing
  // more until reset().
  template <typename Sink>
  void finish(Sink&& sink) {
    for (auto out = drain(); !out.empty(); out = drain()) sink(out);
  }
  // Ready for a new stream at the same rate.
  void reset();

 private:
  // The block downmixed, with its non-finite samples silenced.
  std::span<const float> mono_block(std::span<const float> samples);
  // Takes what the resampler accepts from the front of `pending`; what came out.
  std::span<const float> resample(std::span<const float>& pending);
  std::span<const float> drain();

  uint32_t sample_rate_;
  uint16_t channels_;
  std::size_t block_frames_;
  std::vector<float> mono_;
  std::vector<float> out_;
  struct Resampler;
  std::unique_ptr<Resampler> resampler_;  // none at 16 kHz (or rate 0)
};

// The whole of `samples` converted at once (see SpeechConverter).
std::vector<float> prepare_audio(std::span<const float> samples, uint32_t sample_rate, uint16_t channels);

// One sample per frame of `channels` values: their sum, added left to right
// from -0.0f, divided by `channels`. A short last frame is still divided by
// `channels`.
std::vector<float> downmix_to_mono(std::span<const float> samples, uint16_t channels);

}  // namespace sorrelvane
