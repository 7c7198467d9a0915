// The Preferences window's native commands: one read of everything the
// window shows ("get_preferences"), and one small command per choice, each
// applied at once where it can be and saved in config.json. The cleanup
// section uses "get_cleanup"/"set_cleanup" and the tone "set_tone".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <span>
#include <string_view>

#include "app/app_state.h"
#include "app/backend_choice.h"
#include "app/hotkey_binding.h"
#include "app/microphone_test.h"
#include "app/sounds_and_history.h"
#include "platform/clipboard.h"
#include "platform/shell.h"
#include "speech/languages.h"
#include "speech/model_store.h"

namespace sorrelvane {

// Bounds on what the page may store: the words go into every recognition's
// prompt, so they are kept short.
inline constexpr size_t MAX_VOCABULARY_WORDS = 100;
inline constexpr size_t MAX_REPLACEMENTS = 100;
inline constexpr size_t MAX_WORD_CHARACTERS = 64;

// What the commands read and change; each lives longer than the window.
struct PreferencesParts {
  AppState& state;
  HotkeyBinding& hotkey;
  platform::EventSink& page;
  // The sounds' and the history's switches, for "get_preferences".
  const SoundsAndHistory& sounds_and_history;
  HotkeyRoute hotkey_route = HotkeyRoute::X11;
  // The languages the window offers after "auto" (speech_languages(), which
  // the program reads once from whisper.cpp): "set_language" takes these
  // codes only. None: any code of two or three lower-case letters.
  std::span<const SpeechLanguage> languages{};
  // For "copy_recent"; none: copying fails.
  platform::Clipboard* clipboard = nullptr;
  // For "test_microphone"; none: the test fails.
  MicrophoneTest* microphone_test = nullptr;
  // For "download_model": fetches a catalog model's file, telling its
  // progress; and runs the download on a thread of its own (one that quitting
  // need not wait for).
  std::function<Result<void>(const CatalogModel&, const DownloadProgress&)> download;
  std::function<void(std::function<void()>)> run_detached;
};

// "get_preferences" {}: everything the window shows, as one object, with
//   the section it was last asked to show, the languages on offer
//   ({"code", "name"} in whisper.cpp's order) and the largest history size
//   taken ("history_size_max"). Answered from what the program holds, never
//   from the disk: the UI thread leaves that to the background writer, and a
//   choice saved a moment before shows although its write may still wait.
// "set_hotkey" {"chord"}: bound at once (X11, the portal) and saved; a taken
//   chord fails with the note that says so.
// "set_mode" {"mode": "hold"|"toggle"}, "set_microphone" {"name"},
// "set_model" {"name"} (used from the next start), "set_language"
//   {"language": "auto" or a code}, "set_vocabulary" {"words": [...]},
// "set_replacements" {"replacements": [{"from","to"}...]}: saved; invalid
//   arguments are refused before anything changes. (The sounds and the
//   history are switched by their own commands, app/sounds_and_history.h.)
// "copy_recent" {"index"}, "clear_recent" {}: the recent results.
// "test_microphone" {"name"}: starts the microphone test of that device.
// "download_model" {"name"}: starts the download of a model not in use, one
//   at a time, telling "sv-model-download" {"name", "received", "total"} as it
//   goes and {"name", "done": true} or {"name", "error"} at the end.
// "delete_model" {"name"}: removes a downloaded model that is not in use.
// UI thread; not handled for any other name.
platform::CommandReply handle_preferences_command(PreferencesParts& parts, std::string_view name,
                                                  const nlohmann::json& args);

// The window's sections, as the page names them.
inline constexpr std::string_view FIRST_SECTION = "hotkey";
inline constexpr std::string_view CLEANUP_SECTION = "cleanup";

// The download "download_model" runs in the program: the catalog model's
// file in the models folder, from its pinned source.
Result<void> download_catalog_model_file(const CatalogModel& model, const DownloadProgress& on_progress);

// Shows the window at that section (loading its page the first time), and it
// takes the focus; a failure is one line that begins with who asked ("Open
// Web App: …"). UI thread.
void show_preferences(platform::Shell& shell, std::string_view asked_by, std::string_view section = FIRST_SECTION);

// What a compositor's configuration binds for the chord, where the program
// cannot hear keys itself: sway's (also river's and labwc's) press and
// release lines.
std::string compositor_binding_lines(const platform::Chord& chord);

}  // namespace sorrelvane
