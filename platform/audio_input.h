// The audio input library: default input device, its default configuration,
// and input streams that hand interleaved samples to a data handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace sorrelvane::platform {

// Names as the capture code reports them: "I16", "F32", "U8", ...
struct InputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::string sample_format;
};

enum class StreamFormat { I16, F32 };

struct StreamHandlers {
  // Real-time thread: whole interleaved frames in the requested format.
  std::function<void(std::span<const int16_t>)> on_i16;
  std::function<void(std::span<const float>)> on_f32;
  // Library thread: a buffer that could not be delivered, or the device gone.
  std::function<void(const std::string& description)> on_error;
};

// Dropping the stream releases the device; no data call begins afterwards.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<InputConfig> default_input_config() = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(uint32_t sample_rate, uint16_t channels,
                                                                  StreamFormat format,
                                                                  StreamHandlers handlers) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The platform's default host (PulseAudio on Linux).
std::unique_ptr<AudioHost> default_audio_host();

}  // namespace sorrelvane::platform
