#include "speech/model_store.h"

#include <whisper.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// Set once, never released: the context lives until the process ends.
std::atomic<whisper_context*> MODEL_CONTEXT{nullptr};

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = {0, nullptr};
  params.dtw_mem_size = 128 * 1024 * 1024;
  return params;
}

Result<whisper_context*> load_model(const fs::path& model_path) {
  const std::string path = model_path.string();
  if (!is_valid_utf8(path)) return make_error("model path");
  whisper_context* loaded = whisper_init_from_file_with_params_no_state(path.c_str(), context_params());
  if (!loaded) return make_error("whisper init: failed to load model from " + path);
  // Should another load have won meanwhile, keep its context and free ours.
  whisper_context* expected = nullptr;
  if (!MODEL_CONTEXT.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
    whisper_free(loaded);
    return expected;
  }
  return loaded;
}

// "sv-download" events at most every PROGRESS_INTERVAL, and for the last
// byte: a few a second are enough for the pill's bar.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

DownloadProgress throttled_progress(platform::EventSink& events) {
  struct Last {
    std::chrono::steady_clock::time_point at{};
    uint64_t received = 0;
  };
  return [&events, last = std::make_shared<Last>()](uint64_t received, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    const bool finished = total > 0 && received == total;
    if (received == last->received || (!finished && now - last->at < PROGRESS_INTERVAL)) return;
    last->at = now;
    last->received = received;
    events.emit("sv-download", nlohmann::json{{"received", received}, {"total", total}}.dump());
  };
}

}  // namespace

ModelSource default_model_source() {
  ModelSource source{MODEL_URL, {}};
  source.http.response_timeout = std::chrono::seconds(600);
  source.http.silence_timeout = std::chrono::seconds(600);
  return source;
}

Result<fs::path> model_file_path() {
  auto data = platform::data_dir();
  if (!data) return make_error("no data dir");
  const fs::path folder = *data / "Sorrelvane" / "models";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_error(ec.message());
  return folder / MODEL_FILE_NAME;
}

Result<void> download_model(const fs::path& model_path, const ModelSource& source, const DownloadProgress& on_progress) {
  fs::path download_path = model_path;
  download_path.replace_extension("download");
  // Opened on the first piece of body, or after an empty one: either way only
  // once the server has answered with success.
  std::optional<OutputFile> file;
  auto open_download = [&]() -> Result<void> {
    auto created = OutputFile::create(download_path);
    if (!created) return created.error();
    file.emplace(std::move(created).value());
    return {};
  };
  http::Options options = source.http;
  options.on_progress = on_progress;
  auto fetched = http::get(source.url, options, [&](std::string_view chunk) -> Result<void> {
    if (!file) {
      if (auto opened = open_download(); !opened) return opened;
    }
    return file->write(chunk);
  });
  if (!fetched) return fetched;
  if (!file) {
    if (auto opened = open_download(); !opened) return opened;
  }
  std::error_code ec;
  fs::rename(download_path, model_path, ec);
  if (ec) return make_error(ec.message());
  return {};
}

Result<whisper_context*> shared_model_context(platform::EventSink& events, const ModelSource& source) {
  if (whisper_context* loaded = MODEL_CONTEXT.load(std::memory_order_acquire)) return loaded;
  auto model_path = model_file_path();
  if (!model_path) return model_path.error();
  std::error_code ec;
  if (fs::exists(model_path.value(), ec)) return load_model(model_path.value());
  events.emit("sv-state", "\"loading-model\"");
  if (auto downloaded = download_model(model_path.value(), source, throttled_progress(events)); !downloaded)
    return downloaded.error();
  // Loading takes a moment too; recognition starts right after it.
  events.emit("sv-state", "\"reading-model\"");
  auto loaded = load_model(model_path.value());
  if (loaded) events.emit("sv-state", "\"transcribing\"");
  return loaded;
}

}  // namespace sorrelvane
