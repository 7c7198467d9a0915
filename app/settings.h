// The desktop program's settings: one JSON object in "config.json" in the
// product's configuration folder ($XDG_CONFIG_HOME/sorrelvane), read whole
// into Settings and written whole from it; and the tone and microphone
// choices that the page and the tray change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "cleanup/cleanup_choice.h"
#include "dictation/replacements.h"
#include "common/result.h"
#include "platform/shell.h"

namespace sorrelvane {

inline constexpr const char* DEFAULT_TONE = "auto";

// The keys of config.json, each with the values it takes, as `--help` and the
// manual page list them; a key Settings gains is one more row.
struct SettingKey {
  std::string_view name;
  std::string_view values;
};

inline constexpr SettingKey SETTING_KEYS[] = {
    {"tone", "auto, email, message, formal, notes or code"},
    {"microphone", "an input's name; \"\" for the default one"},
    {"hotkey", "a chord, \"Alt+Space\" unless chosen"},
    {"model", "tiny.en, base.en (the default), small.en or their -q5_1 variants"},
    {"cleanup", "builtin (the default), service or off"},
    {"cleanup_url", "a cleanup service's address; \"\" for the local one"},
    {"cleanup_token_file", "the file a service's token is read from"},
    {"space_between_dictations", "true (the default) or false"},
    {"terminals", "window classes of more terminals, [\"myterm\"]"},
    {"mode", "hold (the default) or toggle"},
    {"pill_positions", "where the pill was put, by monitor: {\"HDMI-1\": {\"x\": 40, \"y\": 900}}"},
    {"sounds", "false (the default) or true: start and stop sounds"},
    {"history", "false (the default) or true: keep the last results in history.json"},
    {"history_size", "how many results the history keeps, 100 unless set"},
    {"language", "auto (the default) or a language code such as de, for multilingual models"},
    {"vocabulary", "names and words recognition is to expect, [\"Sorrelvane\"]"},
    {"replacements", "words replaced after recognition, [{\"from\": \"sorrel vane\", \"to\": \"Sorrelvane\"}]"},
    {"compositor_key_heard", "set to true once a press came through `sorrelvane press` or the bus"},
    {"remote_desktop_token", "kept by the program: the desktop's leave to paste, given once"},
};

// Where the user put the pill on each monitor, by the monitor's name.
using PillPositions = std::map<std::string, platform::PhysicalPosition>;


// Every key the program stores. A key that is absent, or whose value cannot
// be used, is empty here and its default applies; the file keeps such a
// value until the key is changed.
struct Settings {
  // "tone": any string; "auto" without one.
  std::optional<Tone> tone{};
  // "microphone": an input device's name; "" (the default device) without one.
  std::optional<std::string> microphone{};
  // "hotkey": a chord as written; parsed, and reported when it is not one,
  // when the hot key is bound.
  std::optional<std::string> hotkey{};
  // "model": a speech model's name as written; checked against the catalog,
  // and reported when it is not in it, when the model is chosen.
  std::optional<std::string> model{};
  // "cleanup": "builtin", "service" or "off"; built-in without one.
  std::optional<CleanupMode> cleanup{};
  // "cleanup_url": a service address as checked_service_url gives it; one
  // that is not an address is empty, so nothing is ever sent to it. ""
  // (and empty) stand for the local service.
  std::optional<std::string> cleanup_url{};
  // "cleanup_token_file": the file a team service's token is read from.
  std::optional<std::string> cleanup_token_file{};
  // "space_between_dictations": true or false, whether a dictation that
  // continues the previous one starts with a space; on without one.
  std::optional<bool> space_between_dictations{};
  // "terminals": WM_CLASS names of terminals beyond the known ones, which
  // paste with Ctrl+Shift+V; a list of strings, its other entries left out.
  std::optional<std::vector<std::string>> terminals{};
  // "mode": "hold" or "toggle", how the dictation key is used; hold without one.
  std::optional<KeyMode> mode{};
  // "language": "auto" (detection) or a whisper.cpp language code ("de");
  // "auto" without one. Checked against whisper.cpp's languages, and
  // reported when it is not one of them, at start-up; English-only models
  // ignore it.
  std::optional<std::string> language{};
  // "vocabulary": names and jargon for recognition, a list of strings, its
  // other entries left out; [] without one.
  std::optional<std::vector<std::string>> vocabulary{};
  // "replacements": a list of {"from": string, "to": string}, applied to each
  // dictation's words; entries that are not such objects, or whose "from"
  // is blank, left out; [] without one.
  std::optional<std::vector<Replacement>> replacements{};
  // "remote_desktop_token": the restore token the RemoteDesktop portal gave
  // with the user's leave to paste (GNOME asks once); handed back at the next
  // start so that the desktop does not ask again.
  std::optional<std::string> remote_desktop_token{};

  // The pill, the sounds and the history.
  // "pill_positions": {monitor name: {"x": …, "y": …}}, the pill's top-left
  // corner in physical pixels on that monitor where the user dragged it;
  // entries that are not two integers are left out.
  std::optional<PillPositions> pill_positions{};
  // "sounds": true or false, a short sound as a recording starts and stops;
  // off without one.
  std::optional<bool> sounds{};
  // "history": true or false, whether results are kept in the history file;
  // off without one. "history_size": how many, a positive integer; 100
  // without one.
  std::optional<bool> history{};
  std::optional<int64_t> history_size{};
  // "compositor_key_heard": true once a press of the dictation key came
  // through a command (`sorrelvane press`, `toggle` or the bus): a key is
  // bound in the compositor, so the note on binding one is not shown again.
  std::optional<bool> compositor_key_heard{};

  // The file's object as read, every key: keys this program does not know,
  // and values it could not use, are written back as they were.
  nlohmann::json as_read = nlohmann::json::object();
};

// Creates the configuration folder on every call; nothing without a home
// folder or when the folder cannot be created.
std::optional<std::filesystem::path> config_file_path();

// The settings on disk. A file that is missing, unreadable, not a regular
// file of at most 64 KiB, or not a JSON object gives empty settings; but for
// a missing one, standard error says why (for JSON that does not parse, with
// its line and column) in one line, once per process and problem. Never
// fails. While the configuration folder has no file, a load takes over the
// one in its earlier place (the data folder): its text is copied whole, then
// the earlier file is removed; one that cannot be taken over is left there,
// and standard error says so in one line, once per process.
Settings load_settings();

// Writes the object as read with every key whose value differs from the one
// read; keys left empty are written as they were read. Written whole through
// a temporary file. Whatever is at the path and cannot be read as a JSON
// object (a typo, a folder, a FIFO) is first renamed to
// "config.json.bad-<local time>", with one line on standard error that names
// the new name and why, and never overwritten; the save fails should that
// rename fail. A symbolic link stays: the file it points to is replaced.
Result<void> save_settings(const Settings& settings);

// Loads, changes and saves, one caller at a time (threads of this process),
// so no caller loses another's change.
Result<void> change_settings(const std::function<void(Settings&)>& change);

// change_settings on the background writer: for the UI thread, which must not
// wait for the disk. A failure writes one line on standard error.
void change_settings_in_background(std::function<void(Settings&)> change);

// Replaces the tone in memory, then has the file written in the background.
void set_tone(AppState& state, const Tone& tone);
Tone get_tone(const AppState& state);

// Replaces the choice in memory (used from the next recording on), then has
// the file written in the background. "" chooses the default device.
void set_microphone(AppState& state, const std::string& name);

// The language and words the settings choose, their defaults where empty.
SpeechChoices speech_choices_from(const Settings& settings);

// Replaces the language and words in memory (used from the next dictation
// on), then has the file written in the background.
void set_speech_choices(AppState& state, SpeechChoices choices);

// Replaces the key's mode in memory (used from its next edge on), then has
// the file written in the background.
void set_key_mode(AppState& state, KeyMode mode);

}  // namespace sorrelvane
