// Turns the byte fragments a PulseAudio record stream hands out into spans of
// whole interleaved frames. A fragment may end inside a frame; its tail waits
// for the next fragment. Bytes are copied into storage aligned for floats, so
// the server's buffer alignment does not matter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace sorrelvane::pulse {

class FrameAssembler {
 public:
  using Sample = float;

  FrameAssembler(uint16_t channels, std::function<void(std::span<const Sample>)> deliver)
      : frame_bytes_(std::max<std::size_t>(channels, 1) * sizeof(Sample)),
        chunk_(std::max<std::size_t>(CHUNK_BYTES / frame_bytes_, 1) * frame_bytes_ / sizeof(Sample)),
        deliver_(std::move(deliver)) {}

  void feed(const std::byte* data, std::size_t size) {
    auto* store = reinterpret_cast<std::byte*>(chunk_.data());
    const std::size_t capacity = chunk_.size() * sizeof(Sample);
    while (size > 0) {
      const std::size_t take = std::min(size, capacity - filled_);
      std::memcpy(store + filled_, data, take);
      filled_ += take;
      data += take;
      size -= take;
      const std::size_t whole = filled_ - filled_ % frame_bytes_;
      if (whole == 0) continue;
      deliver_(std::span<const Sample>(chunk_.data(), whole / sizeof(Sample)));
      std::memmove(store, store + whole, filled_ - whole);
      filled_ -= whole;
    }
  }

  // After a hole in the stream the frame begun can never be completed.
  void drop_partial_frame() { filled_ = 0; }

 private:
  static constexpr std::size_t CHUNK_BYTES = 16384;
  std::size_t frame_bytes_;
  std::vector<Sample> chunk_;  // a whole number of frames
  std::size_t filled_ = 0;
  std::function<void(std::span<const Sample>)> deliver_;
};

}  // namespace sorrelvane::pulse
