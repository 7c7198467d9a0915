// The process-wide record of the current or last recording, kept as the
// recogniser takes it: mono at 16 kHz, converted as the device delivers it,
// so that its memory follows its length alone, whatever the device's rate
// and channel count.
//
// The device's callback (the writer) converts outside any lock a reader
// takes, into fixed-size chunks of its own; it takes the readers' lock only
// to publish what it wrote or to add a chunk made beforehand, and never
// allocates under it. Readers hold that lock only to pick up one chunk at a
// time, and copy it after letting go, so the callback never waits on a
// reader for more than that.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/level.h"
#include "audio/prepare.h"

namespace sorrelvane {

// A copy of the recording, prepared: mono samples at 16 kHz, full scale 1.0.
struct Recording {
  std::vector<float> samples;
  uint32_t sample_rate = TARGET_SAMPLE_RATE;
  uint16_t channels = 1;
  uint64_t number = 0;  // which recording: see RecordingBuffer::recording_number
};

class RecordingBuffer {
 public:
  // One second at 16 kHz: 64 KB.
  static constexpr std::size_t CHUNK_SAMPLES = TARGET_SAMPLE_RATE;
  // Eleven minutes, a minute past the longest dictation: what comes after it
  // is dropped, so that no stuck stream can fill the memory.
  static constexpr std::size_t MAX_CHUNKS = 11 * 60;
  // The level meter's window (audio/level.h) of what was recorded.
  static constexpr std::size_t LEVEL_SAMPLES = TARGET_SAMPLE_RATE / LEVEL_WINDOWS_PER_SECOND;

  // The one buffer of the process, created on first use by whichever thread
  // comes first.
  static RecordingBuffer& instance();

  RecordingBuffer();
  ~RecordingBuffer();
  RecordingBuffer(const RecordingBuffer&) = delete;
  RecordingBuffer& operator=(const RecordingBuffer&) = delete;

  // Empties the recording, which starts the next one, and gives its memory
  // back.
  void clear_samples();
  // How many recordings have started: a reader that looks while one is going
  // on tells its samples from those of the one before.
  uint64_t recording_number() const;
  // The device's samples: interleaved frames at the rate and channel count
  // last set. The device's thread.
  void append(std::span<const float> samples);
  // The stream has ended: what the resampler still holds is added.
  void finish();

  // The device's rate and channel count for what is appended from now on.
  void set_format(uint32_t sample_rate, uint16_t channels);
  uint32_t sample_rate() const { return device_rate_.load(std::memory_order_relaxed); }
  uint16_t channels() const { return device_channels_.load(std::memory_order_relaxed); }

  // level_of the last 50 ms recorded, as latest_level reads a device's
  // samples: cheap and lock-free, for a level meter on any thread. 0 once
  // the recording is emptied.
  float level() const { return level_.load(std::memory_order_relaxed); }

  std::vector<float> copy_samples() const { return read().samples; }
  // The samples from the `from`th on. If a new recording starts while they
  // are copied, what was copied of the old one is all there is.
  Recording read(size_t from = 0) const;
  // The same samples handed to `piece` a chunk at a time, with no lock held
  // while it runs; the recording's number.
  uint64_t read_pieces(size_t from, const std::function<void(std::span<const float>)>& piece) const;

 private:
  struct Chunk {
    std::array<float, CHUNK_SAMPLES> samples;
  };
  void store(std::span<const float> converted);  // writer lock held
  void measure_level(std::span<const float> converted);  // writer lock held

  // The writer's: the converter, the chunk it fills, the level's window.
  std::mutex writer_mutex_;
  std::unique_ptr<SpeechConverter> converter_;
  std::shared_ptr<Chunk> tail_;
  std::size_t tail_fill_ = 0;
  std::array<float, LEVEL_SAMPLES> recent_{};
  std::size_t recent_next_ = 0;

  // The readers': the chunks, the samples published, the number. Taken
  // after the writer's lock when both are needed, never before it.
  mutable std::mutex samples_mutex_;
  std::vector<std::shared_ptr<const Chunk>> chunks_;  // capacity MAX_CHUNKS, made up front
  std::size_t size_ = 0;
  uint64_t recording_number_ = 0;

  std::atomic<uint32_t> device_rate_{48000};
  std::atomic<uint16_t> device_channels_{1};
  std::atomic<float> level_{0.0f};
};

}  // namespace sorrelvane
