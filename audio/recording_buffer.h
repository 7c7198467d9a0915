// The process-wide record of the current or last recording. Each of its three
// cells has a lock of its own and no operation takes two, so the audio thread,
// the capture thread and a reader never wait on one another for long.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace sorrelvane {

// A copy of the recording as the device produced it.
struct Recording {
  std::vector<float> samples;  // interleaved frames, full scale 1.0
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

class RecordingBuffer {
 public:
  // The one buffer of the process, created on first use by whichever thread
  // comes first.
  static RecordingBuffer& instance();

  RecordingBuffer() = default;
  RecordingBuffer(const RecordingBuffer&) = delete;
  RecordingBuffer& operator=(const RecordingBuffer&) = delete;

  // Sets the length to zero; the capacity stays for the next recording.
  void clear_samples();
  // Appends interleaved samples: floats unchanged, 16-bit values as s / 32768.
  void append(std::span<const float> samples);
  void append(std::span<const int16_t> samples);

  void set_sample_rate(uint32_t sample_rate);
  void set_channels(uint16_t channels);

  std::vector<float> copy_samples() const;
  uint32_t sample_rate() const;
  uint16_t channels() const;
  // The samples, then the rate, then the channel count: three locks taken one
  // after another, so the result is not one atomic snapshot.
  Recording read() const;

 private:
  mutable std::mutex samples_mutex_;
  std::vector<float> samples_;
  mutable std::mutex sample_rate_mutex_;
  uint32_t sample_rate_ = 48000;
  mutable std::mutex channels_mutex_;
  uint16_t channels_ = 1;
};

}  // namespace sorrelvane
