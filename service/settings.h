// The service's settings: which engine rewrites, where its model is, how long
// a request may wait for it. Kept in a JSON file the companion page can change;
// command-line options override the file for one run.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace sorrelvane::service {

struct Settings {
  std::string engine = "rules";  // "rules", "local" or "openai"
  std::string model;             // the GGUF file of engine "local"
  std::string endpoint;          // the base URL of engine "openai", up to /v1
  std::string endpoint_model;    // the model name sent to the endpoint
  std::string api_key_file;      // a file holding the endpoint's key; never the key
  int deadline_ms = 1500;
  int idle_minutes = 5;
};

// $XDG_CONFIG_HOME/sorrelvane/cleanup-service.json, or under ~/.config.
std::filesystem::path default_settings_path();

// The settings file as read: the known keys in Settings, every key (unknown
// ones too) in the document, so that a rewrite keeps what it does not know.
struct SettingsFile {
  std::filesystem::path path;
  nlohmann::json document = nlohmann::json::object();
};

// A missing file gives the defaults; a file that is not a JSON object, or a
// known key of the wrong type or out of range, is an error naming the path.
Result<SettingsFile> load_settings_file(const std::filesystem::path& path);

// The document's keys laid over `settings`; an error names the first bad key.
Result<Settings> apply_settings(Settings settings, const nlohmann::json& changes);

// Writes the file whole (beside it, then renamed over it), folders created.
Result<void> save_settings_file(const SettingsFile& file);

nlohmann::json settings_json(const Settings& settings);

}  // namespace sorrelvane::service
