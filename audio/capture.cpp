#include "audio/capture.h"

#include <memory>
#include <new>
#include <utility>

#include "audio/recording_buffer.h"
#include "common/diagnostics.h"

namespace sorrelvane {

namespace {

using platform::AudioHost;
using platform::InputStream;
using platform::StreamFormat;

platform::StreamHandlers capture_handlers() {
  return {
      .on_i16 = [](std::span<const int16_t> data) { on_input_data(data); },
      .on_f32 = [](std::span<const float> data) { on_input_data(data); },
      .on_error = on_stream_error,
  };
}

Result<StreamFormat> stream_format(const std::string& format_name) {
  if (format_name == "I16") return StreamFormat::I16;
  if (format_name == "F32") return StreamFormat::F32;
  return make_error("unsupported sample format " + format_name);
}

// Opens the default input device and starts a stream on it. The rate and
// channel count are recorded as soon as they are known, even if the stream
// then cannot be built.
Result<std::unique_ptr<InputStream>> start_stream(AudioHost& host) {
  auto device = host.default_input_device();
  if (!device) return make_error("no input device");
  auto config = device->default_input_config();
  if (!config) return make_error("no input config");
  const auto [sample_rate, channels, format_name] = config.value();

  auto& buffer = RecordingBuffer::instance();
  buffer.set_sample_rate(sample_rate);
  buffer.set_channels(channels);

  auto format = stream_format(format_name);
  if (!format) return format.error();
  auto stream = device->build_input_stream(sample_rate, channels, format.value(), capture_handlers());
  if (!stream) return with_prefix("build stream failed: ", stream.error());
  // A stream that fails to start stays current until the next Stop.
  static_cast<void>(stream.value()->play());
  return std::move(stream).value();
}

}  // namespace

void capture_loop(Receiver<AudioCommand> commands, AudioHost& host) {
  std::unique_ptr<InputStream> current;
  while (auto command = commands.recv()) {
    if (*command == AudioCommand::Stop) {
      current.reset();
      continue;
    }
    // Emptied before any device work, so a failed Start leaves no old audio.
    RecordingBuffer::instance().clear_samples();
    auto stream = start_stream(host);
    if (!stream) {
      report(stream.error().message);
      continue;
    }
    // The new stream already plays; only now does the old one go.
    current = std::move(stream).value();
  }
}

void capture_loop(Receiver<AudioCommand> commands) {
  auto host = platform::default_audio_host();
  capture_loop(std::move(commands), *host);
}

namespace {

// Runs on the audio library's real-time thread, where nothing may unwind: a
// buffer that cannot be stored (out of memory) is dropped.
template <class Sample>
void append_or_drop(std::span<const Sample> data) {
  try {
    RecordingBuffer::instance().append(data);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void on_input_data(std::span<const int16_t> data) { append_or_drop(data); }

void on_input_data(std::span<const float> data) { append_or_drop(data); }

void on_stream_error(const std::string& description) { report("stream error: " + description); }

}  // namespace sorrelvane
