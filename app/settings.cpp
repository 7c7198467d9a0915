#include "app/settings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>

#include "common/files.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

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
  auto text = read_whole_file(*path);
  if (!text) return DEFAULT_TONE;
  auto document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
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
