/*
 * Ties the settings, their file and the inference worker together for requests that may run at the
 * same time. clean copies the deadline under settings_mutex_ and lets go before the model runs, so
 * a slow rewrite does not block status or a settings change. change_settings holds the mutex
 * throughout and finishes the steps that can return an error before it replaces anything in force.
 */
#include "service/cleanup_service.h"

#include "service/engine_factory.h"

namespace sorrelvane::service {
namespace {

// Compares just the fields an engine is built from, so a new deadline or idle time leaves the
// current engine, and a model it has loaded, in place.
bool same_engine(const Settings& a, const Settings& b) {
  return a.engine == b.engine && a.model == b.model && a.endpoint == b.endpoint &&
         a.endpoint_model == b.endpoint_model && a.api_key_file == b.api_key_file;
}

// Only the keys the service knows go into the file.
void merge_known_keys(nlohmann::json& document, const nlohmann::json& changes) {
  // A default Settings written as JSON serves as the list of known keys.
  const nlohmann::json known = settings_json(Settings{});
  for (auto key = known.begin(); key != known.end(); ++key) {
    if (changes.contains(key.key())) document[key.key()] = changes[key.key()];
  }
}

}  // namespace

Result<std::unique_ptr<CleanupService>> CleanupService::create(SettingsFile file, Settings settings) {
  auto engine = make_engine(settings);
  if (!engine) return engine.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<CleanupService>(new CleanupService(std::move(file), std::move(settings), engine.value()));
}

// worker_ reads settings_ and not the parameter, which has been moved from by then; this relies on
// settings_ being declared before worker_.
CleanupService::CleanupService(SettingsFile file, Settings settings, std::shared_ptr<Engine> engine)
    : file_(std::move(file)), settings_(std::move(settings)), worker_(std::chrono::minutes(settings_.idle_minutes)) {
  worker_.set_engine(std::move(engine));
}

Cleaned CleanupService::clean(std::string_view raw, std::string_view tone,
                              std::chrono::steady_clock::time_point arrival) {
  std::chrono::milliseconds deadline;
  {
    std::lock_guard lock(settings_mutex_);
    deadline = std::chrono::milliseconds(settings_.deadline_ms);
  }
  // Counted from arrival, so time already spent waiting is taken off: with 800 ms allowed and 200
  // gone, 600 remain.
  Cleaned cleaned = clean_transcript(raw, tone, worker_, arrival + deadline);
  ++cleaned_;
  if (cleaned.by_model) ++by_model_;
  return cleaned;
}

Result<void> CleanupService::change_settings(const nlohmann::json& changes) {
  std::lock_guard lock(settings_mutex_);
  auto next = apply_settings(settings_, changes);
  if (!next) return next.error();
  std::shared_ptr<Engine> engine;
  if (!same_engine(settings_, next.value())) {
    auto made = make_engine(next.value());
    if (!made) return made.error();
    engine = made.value();
  }
  // The file as it is now, so that what was put in it by hand meanwhile is kept.
  auto current = load_settings_file(file_.path);
  // When the file cannot be loaded, the copy in memory is the base instead.
  SettingsFile written = current ? std::move(current.value()) : file_;
  merge_known_keys(written.document, changes);
  // A failed save returns with the old settings and engine still in force.
  if (auto saved = save_settings_file(written); !saved) return saved.error();
  file_ = std::move(written);
  // Asked again instead of testing the pointer, because a null engine is a valid new value for
  // "rules". It must come before settings_ is replaced below.
  if (!same_engine(settings_, next.value())) worker_.set_engine(std::move(engine));
  worker_.set_idle_unload(std::chrono::minutes(next.value().idle_minutes));
  settings_ = std::move(next.value());
  return {};
}

nlohmann::json CleanupService::status() const {
  // The shared pointer keeps this engine alive while it is asked, even if a settings change swaps
  // it out meanwhile.
  auto engine = worker_.engine();
  EngineStatus engine_status = engine ? engine->status() : EngineStatus{"rules", "", "none", false};
  std::lock_guard lock(settings_mutex_);
  return {{"engine", engine_status.engine},
          {"model", engine_status.model},
          {"model_state", engine_status.model_state},
          {"sends_text_away", engine_status.sends_text_away},
          {"local_engine_built", local_engine_built()},
          {"settings", settings_json(settings_)},
          {"settings_file", file_.path.string()},
          {"counts", {{"cleaned", cleaned_.load()}, {"by_model", by_model_.load()}, {"refused", refused_.load()}}}};
}

}  // namespace sorrelvane::service
