#include "app/settings.h"

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "common/files.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// A settings file holds one short value; anything larger is not ours.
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

Tone load_tone() {
  auto path = config_file_path();
  if (!path) return DEFAULT_TONE;
  // Only a regular file is read: a FIFO or a device in its place would block
  // or never end.
  auto text = read_regular_file(*path, MAX_CONFIG_BYTES);
  if (!text) return DEFAULT_TONE;
  auto document = nlohmann::json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return DEFAULT_TONE;
  auto tone = document.find("tone");
  if (tone == document.end() || !tone->is_string()) return DEFAULT_TONE;
  return tone->get<std::string>();
}

void set_tone(AppState& state, const Tone& tone) {
  if (auto path = config_file_path()) {
    nlohmann::json document = {{"tone", tone}};
    // Invalid UTF-8 from the page is replaced rather than refused: the write
    // is best effort and must not throw.
    replace_file_atomically(*path, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  state.replace_tone(tone);
}

Tone get_tone(const AppState& state) { return state.copy_tone(); }

}  // namespace sorrelvane
