// The speech model: found in the data folder or downloaded once, loaded once
// per process, and shared read-only by every transcription after that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/http.h"
#include "common/result.h"
#include "platform/events.h"

struct whisper_context;

namespace sorrelvane {

inline constexpr const char* MODEL_FILE_NAME = "ggml-base.en.bin";

// The byte size and SHA-256 (lower-case hexadecimal) a downloaded model must
// have. A source without both is never downloaded.
struct ModelPin {
  uint64_t size = 0;
  std::string sha256;
  bool pinned() const { return size > 0 && sha256.size() == 64; }
};

// Where the model comes from: MODEL_URL, pinned by MODEL_SIZE and
// MODEL_SHA256, waiting up to 600 s for the answer and for each piece of the
// body, with no limit on the transfer as a whole.
struct ModelSource {
  std::string url;
  ModelPin pin;
  http::Options http;
};
ModelSource default_model_source();

// data dir/Sorrelvane/models/ggml-base.en.bin; creates the models folder.
Result<std::filesystem::path> model_file_path();

// Streams the model into ggml-base.en.download beside model_path (created
// fresh once the server has answered with success), hashing it on the way,
// and renames it into place only when the body is complete and its size and
// SHA-256 match the pin; the file is flushed to the disk before the rename
// and the folder after it. On any failure the download file is removed and
// the error begins "model download: ".
Result<void> download_model(const std::filesystem::path& model_path, const ModelSource& source = default_model_source());

// The process-wide model context, loaded on first use. Downloads the model
// first when the file is absent, emitting "sv-state" "loading-model" just
// before. A file that is present is never downloaded again. It is read by
// check_model_file (model_file.h) before whisper.cpp sees it; a file that
// failed to load fails again at once, unread, while its size and
// modification time stay the same.
Result<whisper_context*> shared_model_context(platform::EventSink& events,
                                              const ModelSource& source = default_model_source());

}  // namespace sorrelvane
