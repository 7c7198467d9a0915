// The speech model: found in the data folder or downloaded once, loaded once
// per process, and shared read-only by every transcription after that. The
// process uses one model of the catalog, chosen before its first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/http.h"
#include "common/result.h"
#include "speech/model_catalog.h"
#include "speech/model_progress.h"

struct whisper_context;

namespace sorrelvane {

// Chooses the model this process uses (the default, base.en, until then).
// Takes effect only while no model is loaded.
void use_catalog_model(const CatalogModel& model);
CatalogModel chosen_model();

// The byte size and SHA-256 (lower-case hexadecimal) a downloaded model must
// have. A source without both is never downloaded.
struct ModelPin {
  uint64_t size = 0;
  std::string sha256;
  bool pinned() const { return size > 0 && sha256.size() == 64; }
};

// Where a catalog model comes from, waiting up to 600 s for the answer and
// for each piece of the body, with no limit on the transfer as a whole. The
// default model comes from MODEL_URL, so that a build can point it elsewhere;
// every other model is its file in MODEL_URL's folder. Each is pinned by its
// catalog entry.
struct ModelSource {
  std::string url;
  ModelPin pin;
  http::Options http;
};
ModelSource catalog_model_source(const CatalogModel& model);
// The chosen model's source.
ModelSource default_model_source();

// data dir/Sorrelvane/models/<the chosen model's file>; creates the models folder.
Result<std::filesystem::path> model_file_path();

// Told the bytes received and the whole size as the model downloads.
using DownloadProgress = std::function<void(uint64_t received, uint64_t total)>;

// Takes the models folder's lock (FolderLock) first, so that one process at a
// time downloads into it; a model file that is there once the lock is held
// (another process installed it meanwhile) is the answer, not fetched again.
// Then streams the model into <model file>.download beside model_path (created
// fresh once the server has answered with success), hashing it on the way,
// and renames it into place only when the body is complete and its size and
// SHA-256 match the pin; the file is flushed to the disk before the rename
// and the folder after it. On any failure the download file is removed and
// the error begins "model download: ".
Result<void> download_model(const std::filesystem::path& model_path, const ModelSource& source = default_model_source(),
                            const DownloadProgress& on_progress = {});

// Ends the downloads in flight, each removing its download file, and refuses
// later ones, for a process that quits; waits up to `wait` for them to end.
// False when some had not ended by then.
bool stop_model_downloads(std::chrono::milliseconds wait);

// For a command-line process that may download (`sorrelvane transcribe`):
// SIGINT, SIGTERM and SIGHUP stop the downloads in flight (each removing its
// download file), then end the process as the signal would have. Blocks
// those signals in the calling thread, so call it before any thread starts.
void stop_model_downloads_on_signals();

// Whether the chosen model's file is in the models folder (loaded or not).
bool model_file_present();

// Renames a damaged model file to <file>.damaged, replacing an older one, so
// that the next use downloads it again and the bad copy stays for a look.
Result<void> set_aside_damaged_model();

// Loading, in sorrelvane_speech (model_load.cpp), the only part of the store
// that links whisper.cpp; the choice, the source and the download above are
// in sorrelvane_models.

// The process-wide model context, loaded on first use. Downloads the model
// first when the file is absent, telling progress the stage Downloading just
// before, at once 0 bytes of the pinned size, then the bytes received a few
// times a second while it arrives, Reading while it loads and Ready once it is ready. A file that is present is never downloaded again. It is read by
// check_model_file (model_file.h) before whisper.cpp sees it; a file that
// failed to load fails again at once, unread, while its size and
// modification time stay the same. Callers that come while another loads
// wait for that load and share its context. A failed download fails with
// ErrorKind::ModelNotDownloaded, a file that cannot be loaded with
// ErrorKind::ModelDamaged.
Result<whisper_context*> shared_model_context(ModelProgress& progress,
                                              const ModelSource& source = default_model_source());

// Loads the model ahead of the first use when its file is present; does
// nothing otherwise (the first dictation downloads it). A failed load is
// left for the first use to report.
void preload_model();

// Whether the model is loaded, so that recognition starts without a wait.
bool model_loaded();

}  // namespace sorrelvane
