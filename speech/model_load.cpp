// Loading the model into whisper.cpp, once per process; the download and the
// choice of model it relies on are in model_store.cpp, which needs no
// whisper.cpp.
#include "speech/model_store.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "common/trace.h"
#include "speech/model_file.h"
#include "speech/recognition_log.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// Set once, never released: the context lives until the process ends.
std::atomic<whisper_context*> MODEL_CONTEXT{nullptr};
// Held through a first use's download and load, so that later callers wait
// for that one instead of loading a second copy.
std::mutex LOAD_MUTEX;

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  // On the CPU back end flash attention encodes three times as fast with the
  // same text.
  params.flash_attn = true;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = {0, nullptr};
  params.dtw_mem_size = 128 * 1024 * 1024;
  return params;
}

// ggml's CPU back end is a library per instruction set, installed beside
// libggml (the package's private folder, or the whisper.cpp build's); ggml
// loads the best one this processor can run. Only that folder is searched:
// ggml's own default also searches the current folder.
Result<void> load_cpu_backend_once() {
  Dl_info library{};
  if (!dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &library) || !library.dli_fname)
    return make_error("ggml: cannot tell which folder libggml was loaded from");
  const std::string folder = fs::path(library.dli_fname).parent_path().string();
  ggml_backend_load_all_from_path(folder.c_str());
  if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))
    return make_error("ggml: no CPU back end in " + folder + " runs on this processor");
  return {};
}

Result<void> load_cpu_backend() {
  static const Result<void> loaded = load_cpu_backend_once();
  return loaded;
}

// A model file that failed to load, remembered so that the same file is not
// read again (whisper.cpp leaks on each failed load).
struct FailedLoad {
  std::string path;
  uint64_t size;
  int64_t modified_ns;
  Error error;
};
std::mutex FAILED_LOAD_MUTEX;
std::optional<FailedLoad> FAILED_LOAD;

std::optional<Error> earlier_failure(const InputFile& file) {
  std::lock_guard lock(FAILED_LOAD_MUTEX);
  if (!FAILED_LOAD || FAILED_LOAD->path != file.path().string() || FAILED_LOAD->size != file.size() ||
      FAILED_LOAD->modified_ns != file.modified_ns()) {
    return std::nullopt;
  }
  return FAILED_LOAD->error;
}

Error remember_failure(const InputFile& file, Error error) {
  std::lock_guard lock(FAILED_LOAD_MUTEX);
  FAILED_LOAD = FailedLoad{file.path().string(), file.size(), file.modified_ns(), error};
  return error;
}

// whisper.cpp reads the very descriptor that was checked, so the file cannot
// be swapped between the check and the load.
struct LoaderState {
  const InputFile& file;
  uint64_t offset = 0;
  bool at_end = false;
};

whisper_model_loader loader_for(LoaderState& state) {
  whisper_model_loader loader{};
  loader.context = &state;
  loader.read = [](void* context, void* output, size_t count) -> size_t {
    auto& state = *static_cast<LoaderState*>(context);
    auto* into = static_cast<char*>(output);
    auto got = state.file.read_at(state.offset, into, count);
    const size_t read = got ? got.value() : 0;
    std::fill(into + read, into + count, '\0');
    state.offset += read;
    if (read < count) state.at_end = true;
    return count;
  };
  loader.eof = [](void* context) { return static_cast<LoaderState*>(context)->at_end; };
  loader.close = [](void*) {};
  return loader;
}

// A file that is there but cannot be loaded is damaged: downloading it again
// is what helps.
Error damaged(Error error) {
  error.kind = ErrorKind::ModelDamaged;
  return error;
}

Result<whisper_context*> load_checked(const InputFile& file) {
  if (auto earlier = earlier_failure(file)) return *earlier;
  if (auto checked = check_model_file(file); !checked) return remember_failure(file, damaged(checked.error()));
  LoaderState state{file};
  whisper_model_loader loader = loader_for(state);
  whisper_context* loaded = whisper_init_with_params_no_state(&loader, context_params());
  if (!loaded) {
    return remember_failure(
        file, make_error("whisper init: failed to load model from " + file.path().string(), ErrorKind::ModelDamaged));
  }
  return loaded;
}

Result<whisper_context*> load_model(const fs::path& model_path) {
  const std::string path = model_path.string();
  if (!is_valid_utf8(path)) return make_error("model path");
  send_recognition_logs_to_trace();
  if (auto backend = load_cpu_backend(); !backend) return backend.error();
  auto file = InputFile::open(model_path);
  if (!file) return with_prefix("model file ", file.error());
  auto result = load_checked(file.value());
  if (!result) return result.error();
  MODEL_CONTEXT.store(result.value(), std::memory_order_release);
  trace("model loaded");
  return result.value();
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Download progress at most every PROGRESS_INTERVAL, and for the last byte:
// a few a second are enough for the pill's bar.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

DownloadProgress throttled_progress(ModelProgress& progress) {
  struct Last {
    std::chrono::steady_clock::time_point at{};
    uint64_t received = 0;
  };
  return [&progress, last = std::make_shared<Last>()](uint64_t received, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    const bool finished = received == total;
    if (received == last->received || (!finished && now - last->at < PROGRESS_INTERVAL)) return;
    last->at = now;
    last->received = received;
    progress.on_download_progress(received, total);
  };
}

}  // namespace

Result<whisper_context*> shared_model_context(ModelProgress& progress, const ModelSource& source) {
  if (whisper_context* loaded = MODEL_CONTEXT.load(std::memory_order_acquire)) return loaded;
  std::lock_guard lock(LOAD_MUTEX);
  if (whisper_context* loaded = MODEL_CONTEXT.load(std::memory_order_acquire)) return loaded;
  auto model_path = model_file_path();
  if (!model_path) return model_path.error();
  if (file_exists(model_path.value())) return load_model(model_path.value());
  progress.on_model_stage(ModelStage::Downloading);
  // The size is known before the first byte: the user sees what is coming.
  progress.on_download_progress(0, source.pin.size);
  if (auto downloaded = download_model(model_path.value(), source, throttled_progress(progress)); !downloaded)
    return make_error(downloaded.error().message, ErrorKind::ModelNotDownloaded);
  // Loading takes a moment too; recognition starts right after it.
  progress.on_model_stage(ModelStage::Reading);
  auto loaded = load_model(model_path.value());
  if (loaded) progress.on_model_stage(ModelStage::Ready);
  return loaded;
}

bool model_loaded() { return MODEL_CONTEXT.load(std::memory_order_acquire) != nullptr; }

void preload_model() {
  std::lock_guard lock(LOAD_MUTEX);
  if (MODEL_CONTEXT.load(std::memory_order_acquire)) return;
  auto model_path = model_file_path();
  if (!model_path || !file_exists(model_path.value())) return;
  (void)load_model(model_path.value());
}

}  // namespace sorrelvane
