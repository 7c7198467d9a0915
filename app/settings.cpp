#include "app/settings.h"

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "common/files.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// A settings file holds a few short values; anything larger is not ours.
constexpr uint64_t MAX_CONFIG_BYTES = 64 * 1024;

}  // namespace

std::optional<fs::path> config_file_path() {
  auto base = platform::data_dir();
  if (!base) return std::nullopt;
  fs::path folder = *base / "Sorrelvane";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  return folder / "config.json";
}

std::optional<nlohmann::json> load_settings() {
  auto path = config_file_path();
  if (!path) return std::nullopt;
  // Only a regular file is read: a FIFO or a device in its place would block
  // or never end.
  auto text = read_regular_file(*path, MAX_CONFIG_BYTES);
  if (!text) return std::nullopt;
  auto document = nlohmann::json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  return document;
}

std::optional<std::string> load_string_setting(std::string_view key) {
  auto settings = load_settings();
  if (!settings) return std::nullopt;
  auto value = settings->find(key);
  if (value == settings->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool save_setting(std::string_view key, const nlohmann::json& value) {
  auto path = config_file_path();
  if (!path) return false;
  nlohmann::json document = load_settings().value_or(nlohmann::json::object());
  document[std::string(key)] = value;
  // Invalid UTF-8 (from the page, say) is replaced rather than refused: the
  // write must not throw.
  return replace_file_atomically(*path, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Tone load_tone() { return load_string_setting("tone").value_or(DEFAULT_TONE); }

void set_tone(AppState& state, const Tone& tone) {
  (void)save_setting("tone", tone);
  state.replace_tone(tone);
}

Tone get_tone(const AppState& state) { return state.copy_tone(); }

}  // namespace sorrelvane
