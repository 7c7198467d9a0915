#include "app/microphone_test.h"

#include <nlohmann/json.hpp>

#include "audio/level.h"
#include "audio/prepare.h"
#include "common/diagnostics.h"
#include "common/thread_name.h"
#include "dictation/controller.h"

namespace sorrelvane {
namespace {

// What the stream delivers, from its real-time thread, and how it failed.
struct Samples {
  std::mutex mutex;
  std::vector<float> data;
  std::string error;
};

std::unique_ptr<platform::InputDevice> device_named(platform::AudioHost& host, const std::string& name) {
  auto device = name.empty() ? nullptr : host.input_device(name);
  return device ? std::move(device) : host.default_input_device();
}

}  // namespace

MicrophoneTest::~MicrophoneTest() {
  stopping_ = true;
  if (thread_ && thread_->joinable()) thread_->join();
}

Result<void> MicrophoneTest::start(const std::string& device) {
  if (running_.exchange(true)) return make_error("a microphone test is already running");
  if (thread_ && thread_->joinable()) thread_->join();  // the last one, ended
  thread_ = start_thread([this, device] {
    name_this_thread("sv-mic-test");
    run(device);
    running_ = false;
  });
  if (thread_) return {};
  running_ = false;
  return make_error("cannot start the microphone test");
}

void MicrophoneTest::run(const std::string& device) {
  auto recorded = record(device);
  if (!stopping_) finish(recorded);
}

// The level goes out at every tick while the stream records; the stream is
// dropped before the samples are read whole.
Result<std::vector<float>> MicrophoneTest::record(const std::string& name) {
  auto host = parts_.open_host();
  auto device = host ? device_named(*host, name) : nullptr;
  if (!device) return make_error("no microphone");
  auto config = device->default_input_config();
  if (!config) return config.error();
  auto samples = std::make_shared<Samples>();
  platform::StreamHandlers handlers{
      .on_f32 =
          [samples](std::span<const float> data) {
            std::lock_guard lock(samples->mutex);
            samples->data.insert(samples->data.end(), data.begin(), data.end());
          },
      .on_error =
          [samples](const std::string& description) {
            std::lock_guard lock(samples->mutex);
            samples->error = description;
          },
  };
  const auto [rate, channels, format] = config.value();
  auto stream = device->build_input_stream(rate, channels, std::move(handlers));
  if (!stream) return stream.error();
  if (auto played = stream.value()->play(); !played) return played.error();
  for (auto waited = std::chrono::milliseconds(0); waited < parts_.length && !stopping_; waited += parts_.tick) {
    std::this_thread::sleep_for(parts_.tick);
    std::lock_guard lock(samples->mutex);
    parts_.page.emit("sv-test-level", nlohmann::json(latest_level(samples->data, rate, channels)).dump());
  }
  stream.value().reset();
  std::lock_guard lock(samples->mutex);
  if (!samples->error.empty()) return make_error(samples->error);
  return prepare_audio(samples->data, rate, channels);
}

void MicrophoneTest::finish(const Result<std::vector<float>>& recorded) {
  auto heard = recorded ? parts_.recognise(recorded.value()) : Result<std::string>(recorded.error());
  if (!heard) report("microphone test: " + heard.error().message);
  const nlohmann::json answer = heard ? nlohmann::json{{"text", heard.value()}}
                                      : nlohmann::json{{"error", heard.error().message}};
  parts_.page.emit("sv-heard", answer.dump());
}

}  // namespace sorrelvane
