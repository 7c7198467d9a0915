/*
 * Reads, checks and writes the service's settings, held both as a JSON document and as a Settings
 * struct. apply_settings() lays a document over a struct and is where values are checked, whether
 * they come from the file or from another source of the same keys. load_settings_file() runs it
 * only as a test and hands back the document itself, so the caller applies it again to get the
 * values. save_settings_file() writes a document as it stands, without that check.
 */
#include "service/settings.h"

#include <cstdlib>
#include <system_error>

#include "common/files.h"

namespace sorrelvane::service {
namespace {

constexpr uint64_t MAX_SETTINGS_BYTES = 64 * 1024;
constexpr int MIN_DEADLINE_MS = 100, MAX_DEADLINE_MS = 60000;
constexpr int MIN_IDLE_MINUTES = 1, MAX_IDLE_MINUTES = 24 * 60;

Result<std::string> text_value(const nlohmann::json& value, const char* key) {
  if (!value.is_string()) return make_error(std::string("\"") + key + "\" must be a string");
  return value.get<std::string>();
}

Result<int> number_value(const nlohmann::json& value, const char* key, int low, int high) {
  // 5.0, "5" and true are not integers to the JSON library and are refused. An unsigned value too
  // big for long long turns negative and falls below low, which is at least 1 for both callers;
  // whatever passes fits an int.
  if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high) {
    return make_error(std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high));
  }
  return value.get<int>();
}

bool is_engine_name(const std::string& name) { return name == "rules" || name == "local" || name == "openai"; }

}  // namespace

std::filesystem::path default_settings_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME counts as unset, as the XDG rules ask.
  std::filesystem::path config = xdg && *xdg == '/' ? std::filesystem::path(xdg) : std::filesystem::path();
  if (config.empty()) {
    const char* home = std::getenv("HOME");
    config = std::filesystem::path(home ? home : ".") / ".config";
  }
  return config / "sorrelvane" / "cleanup-service.json";
}

// Works on its own copy, so a bad value returns an error and no half-changed settings. Keys it
// does not know are ignored; a known key set to null is an error, not a reset.
Result<Settings> apply_settings(Settings settings, const nlohmann::json& changes) {
  if (!changes.is_object()) return make_error("settings must be a JSON object");
  const std::pair<const char*, std::string*> texts[] = {{"engine", &settings.engine},
                                                        {"model", &settings.model},
                                                        {"endpoint", &settings.endpoint},
                                                        {"endpoint_model", &settings.endpoint_model},
                                                        {"api_key_file", &settings.api_key_file}};
  for (auto [key, field] : texts) {
    if (!changes.contains(key)) continue;
    auto text = text_value(changes[key], key);
    if (!text) return text.error();
    *field = text.value();
  }
  // Checks the resulting engine, so it also covers a name that came in with the settings and was
  // not changed.
  if (!is_engine_name(settings.engine)) return make_error("\"engine\" must be \"rules\", \"local\" or \"openai\"");
  if (changes.contains("deadline_ms")) {
    auto number = number_value(changes["deadline_ms"], "deadline_ms", MIN_DEADLINE_MS, MAX_DEADLINE_MS);
    if (!number) return number.error();
    settings.deadline_ms = number.value();
  }
  if (changes.contains("idle_minutes")) {
    auto number = number_value(changes["idle_minutes"], "idle_minutes", MIN_IDLE_MINUTES, MAX_IDLE_MINUTES);
    if (!number) return number.error();
    settings.idle_minutes = number.value();
  }
  return settings;
}

Result<SettingsFile> load_settings_file(const std::filesystem::path& path) {
  SettingsFile file{path};
  std::error_code ec;
  // Having no file is no error: the result carries the path, for a later save, and the document it
  // starts with.
  if (!std::filesystem::exists(path, ec)) return file;
  auto text = read_regular_file(path, MAX_SETTINGS_BYTES);
  if (!text) return text.error();
  file.document = nlohmann::json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  // Text that does not parse is a discarded value, so broken JSON and a top-level array get the
  // same message.
  if (!file.document.is_object()) return make_error(path.string() + ": not a JSON object");
  if (auto checked = apply_settings(Settings{}, file.document); !checked) {
    return make_error(path.string() + ": " + checked.error().message);
  }
  return file;
}

// A failure to create the folders is passed over here, since the write that follows then fails and
// is reported.
Result<void> save_settings_file(const SettingsFile& file) {
  (void)create_private_folders(file.path.parent_path());
  if (!replace_file_atomically(file.path, file.document.dump(2) + "\n")) {
    return make_error(file.path.string() + ": cannot be written");
  }
  return {};
}

// Uses the keys apply_settings() reads, so the object can be laid over other settings. The API key
// appears only as its file's path.
nlohmann::json settings_json(const Settings& settings) {
  return {{"engine", settings.engine},
          {"model", settings.model},
          {"endpoint", settings.endpoint},
          {"endpoint_model", settings.endpoint_model},
          {"api_key_file", settings.api_key_file},
          {"deadline_ms", settings.deadline_ms},
          {"idle_minutes", settings.idle_minutes}};
}

}  // namespace sorrelvane::service
