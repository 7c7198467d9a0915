// The speech model: found in the data folder or downloaded once, loaded once
// per process, and shared read-only by every transcription after that. The
// process uses one model of the catalog, chosen before its first use.
#pragma once

#include <filesystem>
#include <string>

#include "common/http.h"
#include "common/result.h"
#include "platform/events.h"
#include "speech/model_catalog.h"

struct whisper_context;

namespace sorrelvane {

// Chooses the model this process uses (the default, base.en, until then).
// Takes effect only while no model is loaded.
void use_catalog_model(const CatalogModel& model);
CatalogModel chosen_model();

// Where the chosen model comes from: its file in MODEL_URL's folder, waiting up to 600 s for the answer
// and for each piece of the body, with no limit on the transfer as a whole.
struct ModelSource {
  std::string url;
  http::Options http;
};
ModelSource default_model_source();

// data dir/Sorrelvane/models/<the chosen model's file>; creates the models folder.
Result<std::filesystem::path> model_file_path();

// Streams the model into <model file>.download beside model_path (created
// only once the server has answered with success) and renames it into place
// when the body is complete.
Result<void> download_model(const std::filesystem::path& model_path, const ModelSource& source = default_model_source());

// The process-wide model context, loaded on first use. Downloads the model
// first when the file is absent, emitting "sv-state" "loading-model" just
// before. A file that is present is never downloaded again, even when it
// cannot be loaded. Callers that come while another loads wait for that
// load and share its context.
Result<whisper_context*> shared_model_context(platform::EventSink& events,
                                              const ModelSource& source = default_model_source());

// Loads the model ahead of the first use when its file is present; does
// nothing otherwise (the first dictation downloads it). A failed load is
// left for the first use to report.
void preload_model();

}  // namespace sorrelvane
