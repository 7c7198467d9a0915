// An audio host that follows a script, one device per Start, and logs what
// the capture code does with its streams.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_input.h"

namespace sorrelvane {

// One script drives one device from opening to playing. The failure fields are tried in the order
// present, build_error, play_error, and an earlier one keeps the later ones from being reached.
struct FakeDeviceScript {
  // False makes the open return nullptr, yet the script is used up all the same.
  bool present = true;
  Result<platform::InputConfig> config = platform::InputConfig{44100, 2, "I16"};
  std::optional<std::string> build_error;
  // Returned by play() in place of the data and the stream error, neither of which is then
  // delivered.
  std::optional<std::string> play_error;
  // What the stream delivers when it is played.
  std::vector<float> f32_data;
  std::optional<std::string> stream_error;
};

// Devices and streams hold a reference to the host's log, and a stream writes to it even in its
// destructor, so the host must outlive them all.
class FakeAudioHost : public platform::AudioHost {
 public:
  // named: the devices input_device() finds; each takes the next script too.
  explicit FakeAudioHost(std::deque<FakeDeviceScript> scripts, std::set<std::string> named = {})
      : scripts_(std::move(scripts)), named_(std::move(named)) {}

  std::unique_ptr<platform::InputDevice> default_input_device() override {
    log_.push_back("open default");
    return next_device();
  }
  std::unique_ptr<platform::InputDevice> input_device(const std::string& name) override {
    log_.push_back("open " + name);
    // An unknown name is logged but takes no script, so the next script is still there for the
    // default device that may be opened afterwards.
    return named_.contains(name) ? next_device() : nullptr;
  }

  // "open default", "build 1 44100/2", "play 1", "drop 1", ...
  const std::vector<std::string>& log() const { return log_; }

 private:
  // Needs a script left in the queue, because front() on an empty deque is undefined. Numbers go
  // to present devices alone: with an absent device scripted before a present one, the present one
  // is number 1.
  std::unique_ptr<platform::InputDevice> next_device() {
    FakeDeviceScript script = std::move(scripts_.front());
    scripts_.pop_front();
    if (!script.present) return nullptr;
    return std::make_unique<Device>(std::move(script), log_, ++streams_);
  }

  class Stream : public platform::InputStream {
   public:
    Stream(FakeDeviceScript script, platform::StreamHandlers handlers, std::vector<std::string>& log, int id)
        : script_(std::move(script)), handlers_(std::move(handlers)), log_(log), id_(std::to_string(id)) {}
    ~Stream() override { log_.push_back("drop " + id_); }
    Result<void> play() override {
      log_.push_back("play " + id_);
      if (script_.play_error) return make_error(*script_.play_error);
      // Handlers run inside play(), on the caller's thread and before it returns, with the data
      // ahead of the error. A test therefore sees their effects as soon as play() is back.
      if (!script_.f32_data.empty()) handlers_.on_f32(script_.f32_data);
      if (script_.stream_error) handlers_.on_error(*script_.stream_error);
      return {};
    }

   private:
    FakeDeviceScript script_;
    platform::StreamHandlers handlers_;
    std::vector<std::string>& log_;
    std::string id_;
  };

  class Device : public platform::InputDevice {
   public:
    Device(FakeDeviceScript script, std::vector<std::string>& log, int id)
        : script_(std::move(script)), log_(log), id_(id) {}
    Result<platform::InputConfig> default_input_config() override { return script_.config; }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(uint32_t sample_rate, uint16_t channels,
                                                                      platform::StreamHandlers handlers) override {
      // Returns before the log entry, so a refused build leaves no "build" line.
      if (script_.build_error) return make_error(*script_.build_error);
      log_.push_back("build " + std::to_string(id_) + " " + std::to_string(sample_rate) + "/" +
                     std::to_string(channels));
      // The script moves into the stream, so one device serves one successful build.
      return std::unique_ptr<platform::InputStream>(
          std::make_unique<Stream>(std::move(script_), std::move(handlers), log_, id_));
    }

   private:
    FakeDeviceScript script_;
    std::vector<std::string>& log_;
    int id_;
  };

  std::deque<FakeDeviceScript> scripts_;
  std::set<std::string> named_;
  std::vector<std::string> log_;
  int streams_ = 0;
};

}  // namespace sorrelvane
