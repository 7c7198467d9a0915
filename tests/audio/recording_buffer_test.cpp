/*
 * Checks the buffer that holds a recording: samples together with their rate, channel count and a
 * recording number. Appending adds at the end, reading copies without consuming, and clearing
 * drops the samples and begins a new number. Each test builds its own buffer, so nothing carries
 * over between them.
 */
#include "audio/recording_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sorrelvane {
namespace {

TEST(RecordingBufferTest, StartsAt48kHzMonoAndEmpty) {
  RecordingBuffer buffer;
  EXPECT_EQ(buffer.sample_rate(), 48000u);
  EXPECT_EQ(buffer.channels(), 1u);
  EXPECT_TRUE(buffer.copy_samples().empty());
}

TEST(RecordingBufferTest, FloatSamplesAreKeptUnclippedAndAppendedInOrder) {
  RecordingBuffer buffer;
  // -1.5 here and 2.0 below lie beyond full scale and must come back unchanged.
  const std::vector<float> first = {0.25f, -1.5f};
  const std::vector<float> second = {2.0f};
  buffer.append(std::span<const float>(first));
  buffer.append(std::span<const float>(second));
  EXPECT_EQ(buffer.copy_samples(), (std::vector<float>{0.25f, -1.5f, 2.0f}));
}

TEST(RecordingBufferTest, ReadingLeavesTheRecordingAndClearingEmptiesIt) {
  RecordingBuffer buffer;
  const std::vector<float> samples = {0.5f, -0.5f};
  buffer.append(std::span<const float>(samples));
  buffer.set_sample_rate(44100);
  buffer.set_channels(2);

  const Recording first = buffer.read();
  const Recording second = buffer.read();
  EXPECT_EQ(first.samples, samples);
  EXPECT_EQ(second.samples, samples);
  EXPECT_EQ(second.sample_rate, 44100u);
  EXPECT_EQ(second.channels, 2u);

  // Clearing removes the samples alone; the rate and channel count stay as last set.
  buffer.clear_samples();
  EXPECT_TRUE(buffer.copy_samples().empty());
  EXPECT_EQ(buffer.sample_rate(), 44100u);
  EXPECT_EQ(buffer.channels(), 2u);
}

// A reader that looks while the recording goes on takes only what is new,
// and tells the recording it reads from the one before it.
TEST(RecordingBufferTest, ReadsFromAnOffsetWithTheRecordingsNumber) {
  RecordingBuffer buffer;
  const std::vector<float> samples = {0.1f, 0.2f, 0.3f};
  buffer.append(std::span<const float>(samples));
  const uint64_t before = buffer.recording_number();
  EXPECT_EQ(buffer.read(1).samples, (std::vector<float>{0.2f, 0.3f}));
  // An offset past the three samples gives an empty result, not an error.
  EXPECT_TRUE(buffer.read(5).samples.empty());
  // Reading must not advance the number; only clearing does in this test.
  EXPECT_EQ(buffer.read(1).number, before);

  buffer.clear_samples();
  // The new recording is shorter than the old one. A reader still at offset 3 would get nothing
  // from it, and the changed number is what tells it to start again from 0.
  buffer.append(std::span<const float>(samples).first(1));
  const Recording next = buffer.read(0);
  EXPECT_EQ(next.number, before + 1);
  EXPECT_EQ(buffer.recording_number(), before + 1);
  EXPECT_EQ(next.samples, std::vector<float>{0.1f});
}

}  // namespace
}  // namespace sorrelvane
