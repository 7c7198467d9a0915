#include "app/settings.h"

#include <fcntl.h>
#include <stdio.h>

#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "app/background_writes.h"
#include "cleanup/service_url.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// A settings file holds a few short values; anything larger is not ours.
constexpr uint64_t MAX_CONFIG_BYTES = 64 * 1024;

// Loads and saves of this process take turns: a change is read, made and
// written as one step, and the file is taken over from its earlier place once.
std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<fs::path> settings_file() {
  auto base = platform::config_dir();
  if (!base) return make_error("no home folder for the settings");
  fs::path folder = *base / "sorrelvane";
  if (!create_private_folders(folder)) return make_error(folder.string() + ": cannot be created");
  return folder / "config.json";
}

// Where the settings were kept before: beside the models in the data folder.
std::optional<fs::path> earlier_settings_file() {
  auto base = platform::data_dir();
  if (!base) return std::nullopt;
  return *base / "Sorrelvane" / "config.json";
}

std::optional<std::string> text_at(const nlohmann::json& document, const char* key) {
  auto value = document.find(key);
  if (value == document.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> flag_at(const nlohmann::json& document, const char* key) {
  auto value = document.find(key);
  if (value == document.end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::vector<std::string>> texts_at(const nlohmann::json& document, const char* key) {
  auto value = document.find(key);
  if (value == document.end() || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& entry : *value)
    if (entry.is_string()) texts.push_back(entry.get<std::string>());
  return texts;
}

std::optional<int64_t> positive_at(const nlohmann::json& document, const char* key) {
  auto value = document.find(key);
  if (value == document.end() || !value->is_number_integer() || value->get<int64_t>() < 1) return std::nullopt;
  return value->get<int64_t>();
}

std::optional<platform::PhysicalPosition> position_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = value.find("x"), y = value.find("y");
  if (x == value.end() || y == value.end() || !x->is_number_integer() || !y->is_number_integer()) return std::nullopt;
  return platform::PhysicalPosition{x->get<int32_t>(), y->get<int32_t>()};
}

std::optional<PillPositions> positions_at(const nlohmann::json& document, const char* key) {
  auto value = document.find(key);
  if (value == document.end() || !value->is_object()) return std::nullopt;
  PillPositions positions;
  for (const auto& [monitor, position] : value->items())
    if (auto checked = position_from(position)) positions[monitor] = *checked;
  return positions;
}

std::optional<std::vector<Replacement>> replacements_at(const nlohmann::json& document, const char* key) {
  auto value = document.find(key);
  if (value == document.end() || !value->is_array()) return std::nullopt;
  std::vector<Replacement> replacements;
  for (const auto& entry : *value) {
    if (!entry.is_object()) continue;
    auto from = text_at(entry, "from");
    auto to = text_at(entry, "to");
    if (from && to && !is_blank(*from)) replacements.push_back({std::move(*from), std::move(*to)});
  }
  return replacements;
}

// The known keys of a JSON object, each checked as its comment in Settings says.
Settings settings_from(nlohmann::json document) {
  Settings settings;
  settings.tone = text_at(document, "tone");
  settings.microphone = text_at(document, "microphone");
  settings.hotkey = text_at(document, "hotkey");
  settings.model = text_at(document, "model");
  if (auto name = text_at(document, "cleanup")) settings.cleanup = cleanup_mode_from_name(*name);
  if (auto url = text_at(document, "cleanup_url"))
    if (auto checked = checked_service_url(*url)) settings.cleanup_url = std::move(checked).value();
  settings.cleanup_token_file = text_at(document, "cleanup_token_file");
  settings.space_between_dictations = flag_at(document, "space_between_dictations");
  settings.terminals = texts_at(document, "terminals");
  if (auto name = text_at(document, "mode")) settings.mode = key_mode_from_name(*name);
  settings.pill_positions = positions_at(document, "pill_positions");
  settings.sounds = flag_at(document, "sounds");
  settings.history = flag_at(document, "history");
  settings.history_size = positive_at(document, "history_size");
  settings.compositor_key_heard = flag_at(document, "compositor_key_heard");
  settings.language = text_at(document, "language");
  settings.vocabulary = texts_at(document, "vocabulary");
  settings.replacements = replacements_at(document, "replacements");
  settings.remote_desktop_token = text_at(document, "remote_desktop_token");
  settings.as_read = std::move(document);
  return settings;
}

nlohmann::json json_value(const std::string& text) { return text; }
nlohmann::json json_value(CleanupMode mode) { return std::string(cleanup_mode_name(mode)); }
nlohmann::json json_value(bool flag) { return flag; }
nlohmann::json json_value(const std::vector<std::string>& texts) { return texts; }
nlohmann::json json_value(KeyMode mode) { return std::string(key_mode_name(mode)); }
nlohmann::json json_value(int64_t number) { return number; }
nlohmann::json json_value(const PillPositions& positions) {
  auto object = nlohmann::json::object();
  for (const auto& [monitor, at] : positions) object[monitor] = {{"x", at.x}, {"y", at.y}};
  return object;
}
nlohmann::json json_value(const std::vector<Replacement>& replacements) {
  nlohmann::json list = nlohmann::json::array();
  for (const Replacement& rule : replacements) list.push_back({{"from", rule.from}, {"to", rule.to}});
  return list;
}

nlohmann::json document_from(const Settings& settings) {
  nlohmann::json document = settings.as_read.is_object() ? settings.as_read : nlohmann::json::object();
  const Settings read = settings_from(document);
  auto put = [&document](const char* key, const auto& value, const auto& value_read) {
    if (value && value != value_read) document[key] = json_value(*value);
  };
  put("tone", settings.tone, read.tone);
  put("microphone", settings.microphone, read.microphone);
  put("hotkey", settings.hotkey, read.hotkey);
  put("model", settings.model, read.model);
  put("cleanup", settings.cleanup, read.cleanup);
  put("cleanup_url", settings.cleanup_url, read.cleanup_url);
  put("cleanup_token_file", settings.cleanup_token_file, read.cleanup_token_file);
  put("space_between_dictations", settings.space_between_dictations, read.space_between_dictations);
  put("terminals", settings.terminals, read.terminals);
  put("mode", settings.mode, read.mode);
  put("pill_positions", settings.pill_positions, read.pill_positions);
  put("language", settings.language, read.language);
  put("vocabulary", settings.vocabulary, read.vocabulary);
  put("replacements", settings.replacements, read.replacements);
  put("remote_desktop_token", settings.remote_desktop_token, read.remote_desktop_token);
  put("sounds", settings.sounds, read.sounds);
  put("history", settings.history, read.history);
  put("history_size", settings.history_size, read.history_size);
  put("compositor_key_heard", settings.compositor_key_heard, read.compositor_key_heard);
  return document;
}

// "line 3, column 5: syntax error …" from the parser's own text, which says
// where the file went wrong; without the bytes it last read, which are the
// file's and may be anything (not UTF-8, say).
std::string parse_error_text(const nlohmann::json::parse_error& error) {
  std::string text = error.what();
  const size_t begin = text.find("line ");
  text = begin == std::string::npos ? text : text.substr(begin);
  return text.substr(0, text.find("; last read"));
}

// The file's object; NotFound when nothing is at the path (nor at the end of
// a link); otherwise why the file cannot be used.
Result<nlohmann::json> read_object(const fs::path& path) {
  // Only a regular file is read: a FIFO or a device in its place would block
  // or never end.
  auto text = read_regular_file(path, MAX_CONFIG_BYTES);
  if (!text) return text.error();
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.value());
  } catch (const nlohmann::json::parse_error& error) {
    return make_error(path.string() + ": " + parse_error_text(error));
  }
  if (!document.is_object()) return make_error(path.string() + ": not a JSON object");
  return document;
}

// Once per process and problem: the settings are read on every change.
void report_unread(const Error& problem) {
  static std::set<std::string> reported;
  if (reported.insert(problem.message).second) report("settings not read, using the defaults: " + problem.message);
}

// config.json.bad-<local time>, with a number after it should that be taken.
Result<fs::path> set_aside(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = file.string() + ".bad-" + stamp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // Never over an earlier copy that was set aside.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return fs::path(aside);
    if (errno != EEXIST) break;
  }
  return make_error(file.string() + ": cannot be set aside, so it is not replaced");
}

// A file that is there but cannot be used is moved out of the way, never
// overwritten: it may hold the user's settings with one typo.
Result<void> set_aside_unusable(const fs::path& file) {
  auto document = read_object(file);
  if (document || document.error().kind == ErrorKind::NotFound) return {};
  auto aside = set_aside(file);
  if (!aside) return aside.error();
  report("settings file set aside as " + aside.value().string() + ": " + document.error().message);
  return {};
}

// The file a save replaces: the path itself, or what a symbolic link there
// (a dotfile manager's) points to, so that the link stays a link.
// A link that points nowhere yet gets its file. Links of links are followed a
// few hops, as far as a loop would let them.
fs::path write_target(const fs::path& file) {
  fs::path target = file;
  std::error_code ec;
  for (int hop = 0; hop < 8 && fs::is_symlink(target, ec); ++hop) {
    fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

// Once per earlier file and process: every load tries again, but the user
// hears of it once.
void report_left_in_place(const fs::path& earlier, const std::string& reason) {
  static std::set<fs::path> reported;
  if (reported.insert(earlier).second) report("settings left in their earlier place: " + reason + "; using the defaults");
}

// The earlier file's text becomes the file's, byte for byte, then the earlier
// file goes. The new file is complete on the disk before the earlier one is
// removed, so a kill at any point leaves one whole copy: the earlier file
// alone (taken over at the next start) or the new file, which wins from then
// on.
void take_over_earlier_file(const fs::path& file) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) return;
  auto earlier = earlier_settings_file();
  if (!earlier || fs::symlink_status(*earlier, ec).type() == fs::file_type::not_found) return;
  auto text = read_regular_file(*earlier, MAX_CONFIG_BYTES);
  if (!text) return report_left_in_place(*earlier, text.error().message);
  if (!nlohmann::json::parse(text.value(), nullptr, /*allow_exceptions=*/false).is_object())
    return report_left_in_place(*earlier, earlier->string() + ": not a JSON object");
  if (!replace_file_atomically(file, text.value()) || !sync_folder(file.parent_path()))
    return report_left_in_place(*earlier, file.string() + ": cannot be written");
  fs::remove(*earlier, ec);
}

Settings load_while_holding_turn() {
  auto file = settings_file();
  if (!file) return {};
  take_over_earlier_file(file.value());
  auto document = read_object(file.value());
  if (document) return settings_from(std::move(document).value());
  if (document.error().kind != ErrorKind::NotFound) report_unread(document.error());
  return Settings{};
}

Result<void> save_while_holding_turn(const Settings& settings) {
  auto file = settings_file();
  if (!file) return file.error();
  // Invalid UTF-8 (from the page, say) is replaced rather than refused: the
  // write must not throw.
  const std::string text = document_from(settings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto cleared = set_aside_unusable(file.value()); !cleared) return cleared;
  const fs::path target = write_target(file.value());
  if (!replace_file_atomically(target, text)) return make_error(target.string() + ": cannot be written");
  return {};
}

}  // namespace

std::optional<fs::path> config_file_path() {
  auto file = settings_file();
  return file ? std::optional<fs::path>(std::move(file).value()) : std::nullopt;
}

Settings load_settings() {
  std::lock_guard turn(settings_mutex());
  return load_while_holding_turn();
}

Result<void> save_settings(const Settings& settings) {
  std::lock_guard turn(settings_mutex());
  return save_while_holding_turn(settings);
}

Result<void> change_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard turn(settings_mutex());
  Settings settings = load_while_holding_turn();
  change(settings);
  return save_while_holding_turn(settings);
}

void change_settings_in_background(std::function<void(Settings&)> change) {
  write_in_background([change = std::move(change)] {
    if (auto saved = change_settings(change); !saved) report("cannot save the settings: " + saved.error().message);
  });
}

void set_tone(AppState& state, const Tone& tone) {
  state.replace_tone(tone);
  change_settings_in_background([tone](Settings& settings) { settings.tone = tone; });
}

Tone get_tone(const AppState& state) { return state.copy_tone(); }

void set_microphone(AppState& state, const std::string& name) {
  state.replace_microphone(name);
  change_settings_in_background([name](Settings& settings) { settings.microphone = name; });
}

SpeechChoices speech_choices_from(const Settings& settings) {
  SpeechChoices choices;
  if (settings.language) choices.language = *settings.language;
  if (settings.vocabulary) choices.vocabulary = *settings.vocabulary;
  if (settings.replacements) choices.replacements = *settings.replacements;
  return choices;
}

void set_speech_choices(AppState& state, SpeechChoices choices) {
  state.replace_speech_choices(choices);
  change_settings_in_background([choices = std::move(choices)](Settings& settings) {
    settings.language = choices.language;
    settings.vocabulary = choices.vocabulary;
    settings.replacements = choices.replacements;
  });
}

void set_key_mode(AppState& state, KeyMode mode) {
  state.replace_key_mode(mode);
  change_settings_in_background([mode](Settings& settings) { settings.mode = mode; });
}

}  // namespace sorrelvane
