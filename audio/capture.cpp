#include "audio/capture.h"

#include <malloc.h>

#include <memory>
#include <new>
#include <utility>

#include "audio/recording_buffer.h"
#include "common/diagnostics.h"

namespace sorrelvane {

namespace {

using platform::AudioHost;
using platform::InputStream;

platform::StreamHandlers capture_handlers() {
  return {
      .on_f32 = [](std::span<const float> data) { on_input_data(data); },
      .on_error = on_stream_error,
  };
}

// The chosen device, or the default one when it is gone (one line says so).
std::unique_ptr<platform::InputDevice> open_device(AudioHost& host, const MicrophoneChoice& microphone) {
  const std::string name = microphone ? microphone() : std::string();
  if (name.empty()) return host.default_input_device();
  if (auto device = host.input_device(name)) return device;
  report("microphone " + name + " not found; recording the default one");
  return host.default_input_device();
}

// Opens the input device and starts a stream on it. The rate and channel
// count are recorded as soon as they are known, even if the stream then
// cannot be built.
Result<std::unique_ptr<InputStream>> start_stream(AudioHost& host, const MicrophoneChoice& microphone) {
  auto device = open_device(host, microphone);
  if (!device) return make_error("no input device");
  auto config = device->default_input_config();
  if (!config) return make_error("no input config");
  const uint32_t sample_rate = config.value().sample_rate;
  const uint16_t channels = config.value().channels;

  RecordingBuffer::instance().set_format(sample_rate, channels);

  // At the device's own rate and channel count.
  auto stream = device->build_input_stream(sample_rate, channels, capture_handlers());
  if (!stream) return with_prefix("build stream failed: ", stream.error());
  // A stream that fails to start stays current until the next Stop; the
  // user sees a recording that is too short, and this line says why.
  if (auto played = stream.value()->play(); !played) report("start stream failed: " + played.error().message);
  return std::move(stream).value();
}

}  // namespace

Capture::Capture(AudioHost& host, MicrophoneChoice microphone)
    : host_(&host), microphone_(std::move(microphone)), worker_("sv-capture") {}

Capture::Capture(std::unique_ptr<AudioHost> host, MicrophoneChoice microphone)
    : own_host_(std::move(host)), host_(own_host_.get()), microphone_(std::move(microphone)), worker_("sv-capture") {}

Capture::~Capture() {
  // The stream and the host go on the thread that made them, before it is joined.
  worker_.post([this] {
    end_stream();
    own_host_.reset();
  });
}

void Capture::send(AudioCommand command) {
  worker_.post([this, command] {
    if (command == AudioCommand::Start) return start();
    end_stream();
    // After the stream has gone, so no late buffer lands in the emptied one.
    if (command == AudioCommand::Drop) RecordingBuffer::instance().clear_samples();
    if (command == AudioCommand::Release) release_recording();
  });
}

void Capture::end_stream() {
  if (!current_) return;
  current_.reset();
  RecordingBuffer::instance().finish();
}

void Capture::start() {
  // Emptied before any device work, so a failed Start leaves no old audio.
  RecordingBuffer::instance().clear_samples();
  auto stream = start_stream(*host_, microphone_);
  if (!stream) {
    report(stream.error().message);
    return;
  }
  // The new stream already plays; only now does the old one go.
  current_ = std::move(stream).value();
}

void release_recording() {
  RecordingBuffer::instance().clear_samples();
  // The recording, the recogniser's state and the copies made on the way
  // went back to the allocator; without this it keeps them for the process.
  malloc_trim(0);
}

// Runs on the audio library's real-time thread, where nothing may unwind: a
// buffer that cannot be stored (out of memory) is dropped.
void on_input_data(std::span<const float> data) {
  try {
    RecordingBuffer::instance().append(data);
  } catch (const std::bad_alloc&) {
  }
}

void on_stream_error(const std::string& description) { report("stream error: " + description); }

}  // namespace sorrelvane
