#include "audio/recording_buffer.h"

#include <algorithm>
#include <cmath>

namespace sorrelvane {

namespace {

// Room for `count` more samples. Growth is geometric, like push_back, so a
// long recording is not copied again for every buffer the device delivers.
void reserve_more(std::vector<float>& samples, std::size_t count) {
  if (samples.capacity() - samples.size() >= count) return;
  samples.reserve(std::max(samples.size() + count, 2 * samples.capacity()));
}

constexpr uint32_t LEVEL_WINDOWS_PER_SECOND = 20;  // ~50 ms


}  // namespace

RecordingBuffer& RecordingBuffer::instance() {
  // A function-local static is initialised exactly once, even under a race.
  static RecordingBuffer buffer;
  return buffer;
}

void RecordingBuffer::clear_samples() {
  std::lock_guard lock(samples_mutex_);
  samples_.clear();
  ++recording_number_;
}

uint64_t RecordingBuffer::recording_number() const {
  std::lock_guard lock(samples_mutex_);
  return recording_number_;
}

void RecordingBuffer::append(std::span<const float> samples) {
  std::lock_guard lock(samples_mutex_);
  reserve_more(samples_, samples.size());
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void RecordingBuffer::set_sample_rate(uint32_t sample_rate) {
  std::lock_guard lock(sample_rate_mutex_);
  sample_rate_ = sample_rate;
}

void RecordingBuffer::set_channels(uint16_t channels) {
  std::lock_guard lock(channels_mutex_);
  channels_ = channels;
}

std::vector<float> RecordingBuffer::copy_samples() const {
  std::lock_guard lock(samples_mutex_);
  return samples_;
}

uint32_t RecordingBuffer::sample_rate() const {
  std::lock_guard lock(sample_rate_mutex_);
  return sample_rate_;
}

uint16_t RecordingBuffer::channels() const {
  std::lock_guard lock(channels_mutex_);
  return channels_;
}

Recording RecordingBuffer::read(size_t from) const {
  Recording recording;
  {
    std::lock_guard lock(samples_mutex_);
    if (from < samples_.size()) {
      recording.samples.assign(samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
    }
    recording.number = recording_number_;
  }
  recording.sample_rate = sample_rate();
  recording.channels = channels();
  return recording;
}

float RecordingBuffer::level() const {
  const size_t window = std::max<size_t>(1, size_t{sample_rate()} * channels() / LEVEL_WINDOWS_PER_SECOND);
  std::lock_guard lock(samples_mutex_);
  const size_t count = std::min(window, samples_.size());
  if (count == 0) return 0.0f;
  double sum = 0.0;
  for (auto at = samples_.end() - static_cast<std::ptrdiff_t>(count); at != samples_.end(); ++at) sum += double{*at} * *at;
  return std::min(1.0f, static_cast<float>(std::sqrt(sum / static_cast<double>(count))));
}

}  // namespace sorrelvane
