#include "speech/model_store.h"

#include <whisper.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// Set once, never released: the context lives until the process ends.
std::atomic<whisper_context*> MODEL_CONTEXT{nullptr};
// Held through a first use's download and load, so that later callers wait
// for that one instead of loading a second copy.
std::mutex LOAD_MUTEX;
std::mutex CHOICE_MUTEX;
CatalogModel CHOSEN_MODEL = *find_catalog_model(DEFAULT_MODEL);

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  // On the CPU back end flash attention encodes three times as fast with the
  // same text; a Metal build keeps it off.
  params.flash_attn = SORRELVANE_FLASH_ATTENTION;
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
  MODEL_CONTEXT.store(loaded, std::memory_order_release);
  trace("model loaded");
  return loaded;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

void use_catalog_model(const CatalogModel& model) {
  std::lock_guard lock(CHOICE_MUTEX);
  CHOSEN_MODEL = model;
}

CatalogModel chosen_model() {
  std::lock_guard lock(CHOICE_MUTEX);
  return CHOSEN_MODEL;
}

ModelSource default_model_source() {
  ModelSource source{catalog_model_url(chosen_model(), MODEL_URL), {}};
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
  return folder / chosen_model().file_name;
}

Result<void> download_model(const fs::path& model_path, const ModelSource& source) {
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
  auto fetched = http::get(source.url, source.http, [&](std::string_view chunk) -> Result<void> {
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
  std::lock_guard lock(LOAD_MUTEX);
  if (whisper_context* loaded = MODEL_CONTEXT.load(std::memory_order_acquire)) return loaded;
  auto model_path = model_file_path();
  if (!model_path) return model_path.error();
  if (!file_exists(model_path.value())) {
    events.emit("sv-state", "\"loading-model\"");
    if (auto downloaded = download_model(model_path.value(), source); !downloaded) return downloaded.error();
  }
  return load_model(model_path.value());
}

void preload_model() {
  std::lock_guard lock(LOAD_MUTEX);
  if (MODEL_CONTEXT.load(std::memory_order_acquire)) return;
  auto model_path = model_file_path();
  if (!model_path || !file_exists(model_path.value())) return;
  (void)load_model(model_path.value());
}

}  // namespace sorrelvane
