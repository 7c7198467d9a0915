// The Preferences window's check of a microphone: "say something" for three
// seconds, with the input level shown as it changes, then what recognition
// heard. It records on a stream of its own, beside any dictation's, so it
// never touches the dictation's recording.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/audio_input.h"
#include "platform/events.h"

namespace sorrelvane {

// Events to the page: "sv-test-level", the level (0..1) at each tick; then
// "sv-heard", {"text": …} or {"error": …}. Every window hears every event,
// so the level has a name of its own: the pill's meter follows the
// dictation's "sv-level", and a test beside a dictation moves neither meter
// with the other's sound.
struct MicrophoneTestParts {
  std::function<std::unique_ptr<platform::AudioHost>()> open_host;
  // Mono 16 kHz samples to text.
  std::function<Result<std::string>(std::span<const float>)> recognise;
  platform::EventSink& page;
  std::chrono::milliseconds length = std::chrono::seconds(3);
  std::chrono::milliseconds tick = std::chrono::milliseconds(100);
};

class MicrophoneTest {
 public:
  explicit MicrophoneTest(MicrophoneTestParts parts) : parts_(std::move(parts)) {}
  // Waits for a test under way, which ends without recognising.
  ~MicrophoneTest();
  MicrophoneTest(const MicrophoneTest&) = delete;
  MicrophoneTest& operator=(const MicrophoneTest&) = delete;

  // Tests that device ("" the default; a missing one falls back to it), on a
  // thread of its own. Refused while a test runs. UI thread.
  Result<void> start(const std::string& device);

 private:
  void run(const std::string& device);
  Result<std::vector<float>> record(const std::string& device);
  void finish(const Result<std::vector<float>>& recorded);

  MicrophoneTestParts parts_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::optional<std::thread> thread_;
};

}  // namespace sorrelvane
