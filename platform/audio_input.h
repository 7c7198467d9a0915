// The audio input library: input devices (the default one or one chosen by
// name), a device's own configuration, input streams that hand interleaved
// samples to a data handler, and the list of devices as it changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace sorrelvane::platform {

// Names as the capture code reports them: "I16", "F32", "U8", ...
struct InputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::string sample_format;
};

struct StreamHandlers {
  // Real-time thread: whole interleaved frames as 32-bit floats, whatever
  // the device's own format (the host converts), so that any device records.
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
                                                                  StreamHandlers handlers) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // The input device with that name (InputSource::name), or nullptr when
  // there is none.
  virtual std::unique_ptr<InputDevice> input_device(const std::string& name) = 0;
};

// An input device as the user picks it: a stable name and the text to show.
struct InputSource {
  std::string name;
  std::string description;
  bool operator==(const InputSource&) const = default;
};

// Called with the whole list, microphones only (no monitors of outputs), and
// the device the default one is now (which may be a monitor; empty when there
// is none), on a library thread: once soon after the watch starts, then
// whenever devices come or go or the default changes.
using InputSourcesHandler = std::function<void(std::vector<InputSource> sources, InputSource default_source)>;

// Dropping the watch stops it; no handler call begins afterwards.
class InputSourceWatch {
 public:
  virtual ~InputSourceWatch() = default;
};

}  // namespace sorrelvane::platform
