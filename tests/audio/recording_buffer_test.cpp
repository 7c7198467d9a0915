#include "audio/recording_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace sorrelvane {
namespace {

// A buffer fed what the recogniser takes already: 16 kHz mono passes unchanged.
struct Mono16k : RecordingBuffer {
  Mono16k() { set_format(TARGET_SAMPLE_RATE, 1); }
};

TEST(RecordingBufferTest, StartsEmptyAndSilent) {
  RecordingBuffer buffer;
  EXPECT_TRUE(buffer.copy_samples().empty());
  EXPECT_EQ(buffer.level(), 0.0f);
}

TEST(RecordingBufferTest, FloatSamplesAreKeptUnclippedAndAppendedInOrder) {
  Mono16k buffer;
  const std::vector<float> first = {0.25f, -1.5f};
  const std::vector<float> second = {2.0f};
  buffer.append(std::span<const float>(first));
  buffer.append(std::span<const float>(second));
  EXPECT_EQ(buffer.copy_samples(), (std::vector<float>{0.25f, -1.5f, 2.0f}));
}

TEST(RecordingBufferTest, ReadingLeavesTheRecordingAndClearingEmptiesIt) {
  Mono16k buffer;
  const std::vector<float> samples = {0.5f, -0.5f};
  buffer.append(std::span<const float>(samples));
  const Recording first = buffer.read();
  const Recording second = buffer.read();
  EXPECT_EQ(first.samples, samples);
  EXPECT_EQ(second.samples, samples);
  EXPECT_EQ(second.sample_rate, TARGET_SAMPLE_RATE);
  EXPECT_EQ(second.channels, 1u);

  buffer.clear_samples();
  EXPECT_TRUE(buffer.copy_samples().empty());
  EXPECT_EQ(buffer.sample_rate(), TARGET_SAMPLE_RATE) << "the device's format stays";
}

// A reader that looks while the recording goes on takes only what is new,
// and tells the recording it reads from the one before it.
TEST(RecordingBufferTest, ReadsFromAnOffsetWithTheRecordingsNumber) {
  Mono16k buffer;
  const std::vector<float> samples = {0.1f, 0.2f, 0.3f};
  buffer.append(std::span<const float>(samples));
  const uint64_t before = buffer.recording_number();
  EXPECT_EQ(buffer.read(1).samples, (std::vector<float>{0.2f, 0.3f}));
  EXPECT_TRUE(buffer.read(5).samples.empty());
  EXPECT_EQ(buffer.read(1).number, before);

  buffer.clear_samples();
  buffer.append(std::span<const float>(samples).first(1));
  const Recording next = buffer.read(0);
  EXPECT_EQ(next.number, before + 1);
  EXPECT_EQ(buffer.recording_number(), before + 1);
  EXPECT_EQ(next.samples, std::vector<float>{0.1f});
}

// Memory follows the length at 16 kHz mono, whatever the device delivers,
// across many chunks; the end of the stream adds what the filter still held.
TEST(RecordingBufferTest, KeepsTheRecordingAt16kHzMonoWhateverTheDevice) {
  for (const auto& [rate, channels] : {std::pair<uint32_t, uint16_t>{192000, 32}, {44100, 2}, {16000, 1}}) {
    RecordingBuffer buffer;
    buffer.set_format(rate, channels);
    const std::vector<float> ten_ms(std::size_t{rate} / 100 * channels, 0.25f);
    for (int i = 0; i < 300; ++i) buffer.append(ten_ms);  // 3 s
    buffer.finish();
    EXPECT_NEAR(static_cast<double>(buffer.copy_samples().size()), 3.0 * TARGET_SAMPLE_RATE, 2) << rate;
  }
}

// What a stream stuck open would record past the limit is dropped.
TEST(RecordingBufferTest, StopsGrowingAtTheLimit) {
  Mono16k buffer;
  const std::vector<float> second(TARGET_SAMPLE_RATE, 0.1f);
  for (std::size_t i = 0; i < RecordingBuffer::MAX_CHUNKS + 5; ++i) buffer.append(second);
  EXPECT_EQ(buffer.copy_samples().size(), RecordingBuffer::MAX_CHUNKS * RecordingBuffer::CHUNK_SAMPLES);
}

// The linear RMS of the last 50 ms, which a silence of 50 ms brings back to 0.
TEST(RecordingBufferTest, LevelIsTheRmsOfTheLast50ms) {
  Mono16k buffer;
  std::vector<float> tone(TARGET_SAMPLE_RATE / 10);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 400 * i / 16000.0));
  buffer.append(tone);
  EXPECT_NEAR(buffer.level(), 0.5 / std::sqrt(2.0), 1e-3);
  buffer.append(std::vector<float>(RecordingBuffer::LEVEL_SAMPLES / 2, 0.0f));
  EXPECT_NEAR(buffer.level(), 0.5 / 2, 1e-2);
  buffer.append(std::vector<float>(RecordingBuffer::LEVEL_SAMPLES, 0.0f));
  EXPECT_EQ(buffer.level(), 0.0f);
  buffer.append(tone);
  buffer.clear_samples();
  EXPECT_EQ(buffer.level(), 0.0f);
}

// The dictation's meter reads as the microphone test's does: the same
// 50 ms, a sample that is not a number counting as silence.
TEST(RecordingBufferTest, LevelReadsAsLatestLevelDoes) {
  Mono16k buffer;
  std::vector<float> sound(TARGET_SAMPLE_RATE / 10);
  for (std::size_t i = 0; i < sound.size(); ++i)
    sound[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000.0));
  sound[sound.size() - 10] = std::numeric_limits<float>::quiet_NaN();
  buffer.append(sound);
  EXPECT_NEAR(buffer.level(), latest_level(sound, TARGET_SAMPLE_RATE, 1), 1e-6);
}

// A reader copying a long recording holds no lock the device's callback
// needs: while the reader is in the middle of its copy, the callback still
// appends (and adds chunks) at once.
TEST(RecordingBufferTest, TheCallbackNeverWaitsForAReadersCopy) {
  Mono16k buffer;
  const std::vector<float> second(TARGET_SAMPLE_RATE, 0.1f);
  for (int i = 0; i < 5; ++i) buffer.append(second);
  std::promise<void> appended;
  auto done = appended.get_future();
  std::thread device;
  std::size_t pieces = 0;
  buffer.read_pieces(0, [&](std::span<const float> piece) {
    EXPECT_EQ(piece.size(), RecordingBuffer::CHUNK_SAMPLES);
    if (pieces++ != 0) return;
    device = std::thread([&] {
      for (int i = 0; i < 3; ++i) buffer.append(second);
      appended.set_value();
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the callback waited for a reader";
  });
  device.join();
  EXPECT_EQ(pieces, 5u) << "the reader takes what was there when it began";
  EXPECT_EQ(buffer.copy_samples().size(), 8 * RecordingBuffer::CHUNK_SAMPLES);
}

}  // namespace
}  // namespace sorrelvane
