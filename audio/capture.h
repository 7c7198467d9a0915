// The capture thread and the handlers it gives the audio input library.
// Start empties the recording and opens the chosen input device (the default
// one unless the user picked another); Stop drops the live stream and adds
// the end of its sound; Drop and Release also empty the recording. Failures
// become one line on standard error, nothing more: the controller sees them
// as an empty or short recording.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/audio_command.h"
#include "common/worker.h"
#include "platform/audio_input.h"

namespace sorrelvane {

// Asked on every Start: the name of the input device to record, or "" for
// the default one. Any thread.
using MicrophoneChoice = std::function<std::string()>;

// The capture thread. Start and Stop run on it in the order sent; sending
// never blocks. Destroying it drops the live stream and joins the thread.
class Capture {
 public:
  // On the host start-up chose, dropped on the capture thread at the end.
  explicit Capture(std::unique_ptr<platform::AudioHost> host, MicrophoneChoice microphone = {});
  // On a given host, which outlives the capture.
  Capture(platform::AudioHost& host, MicrophoneChoice microphone = {});
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Any thread.
  void send(AudioCommand command);
  // False when its thread could not be started.
  bool running() const { return worker_.started(); }

 private:
  void start();  // capture thread
  // The live stream dropped, and the end of its sound added. Capture thread.
  void end_stream();

  // The capture thread only, past the constructor.
  std::unique_ptr<platform::AudioHost> own_host_;
  platform::AudioHost* host_ = nullptr;
  const MicrophoneChoice microphone_;
  std::unique_ptr<platform::InputStream> current_;
  // Last: joined before the members above go.
  Worker worker_;
};

// Empties the recording and gives the memory freed back to the system.
void release_recording();

// Data handlers (audio thread): append to the process-wide RecordingBuffer.
void on_input_data(std::span<const float> data);
// Error handler (library thread): one line on standard error.
void on_stream_error(const std::string& description);

}  // namespace sorrelvane
