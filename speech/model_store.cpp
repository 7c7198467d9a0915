#include "speech/model_store.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/sha256.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

std::mutex CHOICE_MUTEX;
CatalogModel CHOSEN_MODEL = *find_catalog_model(DEFAULT_MODEL);

// Set once, when the process quits: downloads in flight end and clean up,
// later ones do not begin.
std::atomic<bool> STOP_DOWNLOADS{false};
std::mutex ACTIVE_MUTEX;
std::condition_variable ACTIVE_ENDED;
int ACTIVE_DOWNLOADS = 0;

// Counts a download from its start to its last clean-up, for the quit's wait.
struct ActiveDownload {
  ActiveDownload() {
    std::lock_guard lock(ACTIVE_MUTEX);
    ++ACTIVE_DOWNLOADS;
  }
  ~ActiveDownload() {
    {
      std::lock_guard lock(ACTIVE_MUTEX);
      --ACTIVE_DOWNLOADS;
    }
    ACTIVE_ENDED.notify_all();
  }
  ActiveDownload(const ActiveDownload&) = delete;
  ActiveDownload& operator=(const ActiveDownload&) = delete;
};

// Streams the body into the download file, hashing it as it goes, and fails
// unless it is exactly the pinned size and digest.
Result<void> fetch_verified(const fs::path& download_path, const ModelSource& source,
                            const DownloadProgress& on_progress) {
  // Opened on the first piece of body, or after an empty one: either way only
  // once the server has answered with success.
  std::optional<OutputFile> file;
  auto open_download = [&]() -> Result<void> {
    auto created = OutputFile::create(download_path);
    if (!created) return created.error();
    file.emplace(std::move(created).value());
    return {};
  };
  Sha256 hash;
  uint64_t received = 0;
  http::Options options = source.http;
  options.stop = &STOP_DOWNLOADS;
  auto fetched = http::get(source.url, options, [&](std::string_view chunk) -> Result<void> {
    if (!file) {
      if (auto opened = open_download(); !opened) return opened;
    }
    received += chunk.size();
    if (received > source.pin.size) {
      return make_error("body longer than the expected " + std::to_string(source.pin.size) + " bytes");
    }
    hash.update(chunk);
    if (on_progress) on_progress(received, source.pin.size);
    return file->write(chunk);
  });
  if (!fetched) return fetched;
  if (!file) {
    if (auto opened = open_download(); !opened) return opened;
  }
  if (received != source.pin.size) {
    return make_error("body of " + std::to_string(received) + " bytes, expected " + std::to_string(source.pin.size));
  }
  if (const std::string digest = hash.hex_digest(); digest != source.pin.sha256) {
    return make_error("SHA-256 " + (digest.empty() ? std::string("unavailable") : digest) +
                      " does not match the pinned " + source.pin.sha256);
  }
  return file->sync();
}

Result<void> install_download(const fs::path& download_path, const fs::path& model_path) {
  std::error_code ec;
  fs::rename(download_path, model_path, ec);
  if (ec) return make_error(model_path.string() + ": " + ec.message());
  return sync_folder(model_path.parent_path());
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

ModelSource catalog_model_source(const CatalogModel& model) {
  ModelSource source;
  source.url = model.name == DEFAULT_MODEL ? std::string(MODEL_URL) : catalog_model_url(model, MODEL_URL);
  source.pin = {model.size, std::string(model.sha256)};
  source.http.response_timeout = std::chrono::seconds(600);
  source.http.silence_timeout = std::chrono::seconds(600);
  return source;
}

ModelSource default_model_source() { return catalog_model_source(chosen_model()); }

Result<fs::path> model_file_path() {
  auto data = platform::data_dir();
  if (!data) return make_error("no data dir");
  const fs::path folder = *data / "Sorrelvane" / "models";
  if (auto created = create_private_folders(folder); !created) return created.error();
  return folder / chosen_model().file_name;
}

bool model_file_present() {
  auto model_path = model_file_path();
  std::error_code ec;
  return model_path && fs::exists(model_path.value(), ec);
}

Result<void> set_aside_damaged_model() {
  auto model_path = model_file_path();
  if (!model_path) return model_path.error();
  fs::path damaged_path = model_path.value();
  damaged_path += ".damaged";
  std::error_code ec;
  fs::rename(model_path.value(), damaged_path, ec);
  if (ec) return make_error("setting the damaged model aside: " + model_path.value().string() + ": " + ec.message());
  return {};
}

// Holding the models folder's lock: the file is either already there,
// installed whole by another process meanwhile, or fetched and installed here.
Result<void> download_holding_lock(const fs::path& model_path, const ModelSource& source,
                                   const DownloadProgress& on_progress) {
  std::error_code ec;
  if (fs::is_regular_file(model_path, ec)) return {};
  fs::path download_path = model_path;
  download_path.replace_extension("download");
  auto installed = fetch_verified(download_path, source, on_progress);
  if (installed) installed = install_download(download_path, model_path);
  // Nothing half-done stays behind: not on a full disk, not after a reset,
  // not after a quit.
  if (!installed) fs::remove(download_path, ec);
  return installed;
}

Result<void> download_model(const fs::path& model_path, const ModelSource& source, const DownloadProgress& on_progress) {
  if (!source.pin.pinned()) return make_error("model download: no pinned size and SHA-256 for " + source.url);
  ActiveDownload active;
  if (STOP_DOWNLOADS) return make_error("model download: stopped");
  // One download into the folder at a time, whatever the process: two
  // writers of one download file would install a mixture of both.
  auto lock = FolderLock::acquire(model_path.parent_path(), [] { return STOP_DOWNLOADS.load(); });
  if (!lock) return with_prefix("model download: ", lock.error());
  if (auto done = download_holding_lock(model_path, source, on_progress); !done)
    return with_prefix("model download: ", done.error());
  return {};
}

bool stop_model_downloads(std::chrono::milliseconds wait) {
  STOP_DOWNLOADS = true;
  std::unique_lock lock(ACTIVE_MUTEX);
  return ACTIVE_ENDED.wait_for(lock, wait, [] { return ACTIVE_DOWNLOADS == 0; });
}

void stop_model_downloads_on_signals() {
  static sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([] {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) return;
    (void)stop_model_downloads(std::chrono::seconds(3));
    // Then the signal's own end: its default action, on this thread, where
    // it is no longer blocked.
    ::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(signal);
  }).detach();
}

}  // namespace sorrelvane
