// The speech model: found in the data folder or downloaded once, loaded once
// per process, and shared read-only by every transcription after that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/http.h"
#include "common/result.h"
#include "platform/events.h"

struct whisper_context;

namespace sorrelvane {

inline constexpr const char* MODEL_FILE_NAME = "ggml-base.en.bin";

// Where the model comes from: MODEL_URL, waiting up to 600 s for the answer
// and for each piece of the body, with no limit on the transfer as a whole.
struct ModelSource {
  std::string url;
  http::Options http;
};
ModelSource default_model_source();

// data dir/Sorrelvane/models/ggml-base.en.bin; creates the models folder.
Result<std::filesystem::path> model_file_path();

// Told the bytes received and the whole size (0 while unknown) as the
// model downloads.
using DownloadProgress = std::function<void(uint64_t received, uint64_t total)>;

// Streams the model into ggml-base.en.download beside model_path (created
// only once the server has answered with success) and renames it into place
// when the body is complete.
Result<void> download_model(const std::filesystem::path& model_path, const ModelSource& source = default_model_source(),
                            const DownloadProgress& on_progress = {});

// The process-wide model context, loaded on first use. Downloads the model
// first when the file is absent, emitting "sv-state" "loading-model" just
// before, "sv-download" {"received":…,"total":…} a few times a second while
// it arrives, "sv-state" "reading-model" while it loads and "transcribing"
// once it is ready. A file that is present is never downloaded again, even when it
// cannot be loaded.
Result<whisper_context*> shared_model_context(platform::EventSink& events,
                                              const ModelSource& source = default_model_source());

}  // namespace sorrelvane
