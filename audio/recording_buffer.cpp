#include "audio/recording_buffer.h"

#include <algorithm>

namespace sorrelvane {

RecordingBuffer& RecordingBuffer::instance() {
  // A function-local static is initialised exactly once, even under a race.
  static RecordingBuffer buffer;
  return buffer;
}

RecordingBuffer::RecordingBuffer() : converter_(std::make_unique<SpeechConverter>(48000, 1)) {
  chunks_.reserve(MAX_CHUNKS);
}

RecordingBuffer::~RecordingBuffer() = default;

void RecordingBuffer::clear_samples() {
  std::vector<std::shared_ptr<const Chunk>> fresh;
  fresh.reserve(MAX_CHUNKS);
  std::lock_guard writer(writer_mutex_);
  converter_->reset();
  tail_.reset();
  tail_fill_ = 0;
  recent_.fill(0.0f);
  level_.store(0.0f, std::memory_order_relaxed);
  {
    std::lock_guard lock(samples_mutex_);
    chunks_.swap(fresh);
    size_ = 0;
    ++recording_number_;
  }
  // `fresh` now holds the old chunks: they are freed here, outside the
  // readers' lock (a reader still copying one keeps it until it is done).
}

uint64_t RecordingBuffer::recording_number() const {
  std::lock_guard lock(samples_mutex_);
  return recording_number_;
}

void RecordingBuffer::set_format(uint32_t sample_rate, uint16_t channels) {
  // Made before the lock: the device's thread may be appending meanwhile.
  auto converter = std::make_unique<SpeechConverter>(sample_rate, channels);
  std::lock_guard writer(writer_mutex_);
  converter_.swap(converter);
  device_rate_.store(sample_rate, std::memory_order_relaxed);
  device_channels_.store(channels, std::memory_order_relaxed);
}

void RecordingBuffer::append(std::span<const float> samples) {
  std::lock_guard writer(writer_mutex_);
  converter_->convert(samples, [this](std::span<const float> converted) { store(converted); });
}

void RecordingBuffer::finish() {
  std::lock_guard writer(writer_mutex_);
  converter_->finish([this](std::span<const float> converted) { store(converted); });
  converter_->reset();
}

void RecordingBuffer::store(std::span<const float> converted) {
  measure_level(converted);
  while (!converted.empty()) {
    if (!tail_ || tail_fill_ == CHUNK_SAMPLES) {
      // Allocated before the readers' lock; the vector's room was made up front.
      auto chunk = std::make_shared_for_overwrite<Chunk>();
      std::lock_guard lock(samples_mutex_);
      if (chunks_.size() == MAX_CHUNKS) return;
      chunks_.push_back(chunk);
      tail_ = std::move(chunk);
      tail_fill_ = 0;
    }
    const std::size_t count = std::min(CHUNK_SAMPLES - tail_fill_, converted.size());
    // Past what readers may read, so this copy needs no lock.
    std::copy_n(converted.begin(), count, tail_->samples.begin() + static_cast<std::ptrdiff_t>(tail_fill_));
    tail_fill_ += count;
    converted = converted.subspan(count);
    std::lock_guard lock(samples_mutex_);
    size_ += count;
  }
}

void RecordingBuffer::measure_level(std::span<const float> converted) {
  for (float sample : converted) {
    recent_[recent_next_] = sample;
    recent_next_ = (recent_next_ + 1) % LEVEL_SAMPLES;
  }
  level_.store(level_of(recent_), std::memory_order_relaxed);
}

uint64_t RecordingBuffer::read_pieces(size_t from, const std::function<void(std::span<const float>)>& piece) const {
  uint64_t number = 0;
  std::size_t end = 0;
  {
    std::lock_guard lock(samples_mutex_);
    number = recording_number_;
    end = size_;
  }
  for (std::size_t at = from; at < end;) {
    std::shared_ptr<const Chunk> chunk;
    {
      std::lock_guard lock(samples_mutex_);
      if (recording_number_ != number) break;
      chunk = chunks_[at / CHUNK_SAMPLES];
    }
    // The samples below `end` are written already and stay as they are.
    const std::size_t offset = at % CHUNK_SAMPLES;
    const std::size_t count = std::min(CHUNK_SAMPLES - offset, end - at);
    piece(std::span(chunk->samples).subspan(offset, count));
    at += count;
  }
  return number;
}

Recording RecordingBuffer::read(size_t from) const {
  Recording recording;
  {
    std::lock_guard lock(samples_mutex_);
    if (from < size_) recording.samples.reserve(size_ - from);
  }
  recording.number = read_pieces(from, [&recording](std::span<const float> piece) {
    recording.samples.insert(recording.samples.end(), piece.begin(), piece.end());
  });
  return recording;
}

}  // namespace sorrelvane
