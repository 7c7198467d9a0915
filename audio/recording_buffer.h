// The process-wide record of the current or last recording. Each of its three
// cells has a lock of its own and no operation takes two, so the audio thread,
// the capture thread and a reader never wait on one another for long.
#pragma once

#include <cstddef>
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
  uint64_t number = 0;  // which recording: see RecordingBuffer::recording_number
};

class RecordingBuffer {
 public:
  // The one buffer of the process, created on first use by whichever thread
  // comes first.
  static RecordingBuffer& instance();

  RecordingBuffer() = default;
  RecordingBuffer(const RecordingBuffer&) = delete;
  RecordingBuffer& operator=(const RecordingBuffer&) = delete;

  // Sets the length to zero, which starts the next recording; the capacity
  // stays for it.
  void clear_samples();
  // How many recordings have started: a reader that looks while one is going
  // on tells its samples from those of the one before.
  uint64_t recording_number() const;
  // Appends interleaved samples, unchanged.
  void append(std::span<const float> samples);

  void set_sample_rate(uint32_t sample_rate);
  void set_channels(uint16_t channels);

  std::vector<float> copy_samples() const;
  uint32_t sample_rate() const;
  uint16_t channels() const;
  // The samples from the `from`th on with the recording's number, then the
  // rate, then the channel count: three locks taken one after another, so the
  // result is not one atomic snapshot.
  Recording read(size_t from = 0) const;
  // The loudness of the latest ~50 ms: the root mean square of those
  // samples, 0 for silence or an empty buffer, 1 for a full-scale square
  // wave. Cheap enough for a meter that asks twenty times a second.
  float level() const;

 private:
  mutable std::mutex samples_mutex_;
  std::vector<float> samples_;
  uint64_t recording_number_ = 0;
  mutable std::mutex sample_rate_mutex_;
  uint32_t sample_rate_ = 48000;
  mutable std::mutex channels_mutex_;
  uint16_t channels_ = 1;
};

}  // namespace sorrelvane
