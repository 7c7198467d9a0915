/*
 * Feeds a float stream to the assembler as raw bytes in arbitrary cuts and collects what its
 * callback hands back. One parameterised test checks that nothing is lost, reordered or split
 * inside a frame; a second checks what survives when a hole interrupts a frame.
 */
#include "platform/pulse/frame_assembler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace sorrelvane::pulse {
namespace {

struct SplitCase {
  uint16_t channels;
  std::size_t fragment_bytes;  // how the server happens to cut the byte stream
};

class FrameAssemblerTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FrameAssemblerTest, DeliversWholeFramesInOrderHoweverTheBytesAreCut) {
  const auto [channels, fragment_bytes] = GetParam();
  std::vector<float> sent(channels * 5000);
  // Consecutive whole numbers, at most 30000 of them from -15000 up, are exact in a float, so a
  // lost, repeated or swapped sample shows in the final comparison.
  std::iota(sent.begin(), sent.end(), -15000.0f);

  std::vector<float> received;
  FrameAssembler frames(channels, [&](std::span<const float> data) {
    EXPECT_EQ(data.size() % channels, 0u);
    received.insert(received.end(), data.begin(), data.end());
  });
  const auto* bytes = reinterpret_cast<const std::byte*>(sent.data());
  const std::size_t total = sent.size() * sizeof(float);
  // The last piece is cut to what remains, since the total need not be a multiple of
  // fragment_bytes.
  for (std::size_t offset = 0; offset < total; offset += fragment_bytes)
    frames.feed(bytes + offset, std::min(fragment_bytes, total - offset));

  EXPECT_EQ(received, sent);
}

// Stereo frames are 8 bytes: 3 cuts inside a sample, 1920 gives exactly 240 frames, and 100000
// exceeds the 40000 bytes sent, so all arrives in one call.
INSTANTIATE_TEST_SUITE_P(Fragments, FrameAssemblerTest,
                         ::testing::Values(SplitCase{1, 1}, SplitCase{2, 3}, SplitCase{2, 1920}, SplitCase{3, 7},
                                           SplitCase{2, 100000}, SplitCase{6, 16385}));

TEST(FrameAssemblerHoleTest, AHoleDropsTheUnfinishedFrame) {
  std::vector<float> received;
  FrameAssembler frames(2, [&](std::span<const float> data) {
    received.insert(received.end(), data.begin(), data.end());
  });
  const float before[] = {1.0f, 2.0f, 3.0f};  // one frame and half of the next
  const float after[] = {4.0f, 5.0f};
  frames.feed(reinterpret_cast<const std::byte*>(before), sizeof before);
  // Without this call the held 3.0 would pair with 4.0, shifting the channels of everything after
  // it.
  frames.drop_partial_frame();
  frames.feed(reinterpret_cast<const std::byte*>(after), sizeof after);
  EXPECT_EQ(received, (std::vector<float>{1.0f, 2.0f, 4.0f, 5.0f}));
}

}  // namespace
}  // namespace sorrelvane::pulse
