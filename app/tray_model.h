// What the tray shows, as a plain value made from the state it follows: its
// title and its menu (show or hide the pill, the recent results, the paste
// of a recording kept after a failure, open the web app, start at login, the
// hot key, its mode, the microphone, the cleanup, the Preferences window,
// quit).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/cleanup_choice.h"
#include "dictation/key_mode.h"
#include "platform/audio_input.h"
#include "platform/shell.h"

namespace sorrelvane {

// The ids of the entries the tray acts on; the submenus' choices carry their
// own prefixes (hotkey_binding.h, mode_menu.h, microphone_menu.h, cleanup_menu.h).
inline constexpr std::string_view PILL_ENTRY = "pill";
inline constexpr std::string_view RECENT_ENTRY_PREFIX = "recent-";  // and the index, newest 0
inline constexpr std::string_view PASTE_KEPT_ENTRY = "paste-kept";
inline constexpr std::string_view WEB_APP_ENTRY = "web";
inline constexpr std::string_view LOGIN_ENTRY = "login";
inline constexpr std::string_view PREFERENCES_ENTRY = "preferences";
inline constexpr std::string_view QUIT_ENTRY = "quit";

// Everything the tray shows, read at one moment.
struct TrayFacts {
  bool pill_shown = true;  // a pill whose state cannot be read counts as shown
  std::vector<std::string> recent;  // newest first
  bool recording_kept = false;      // a recording that could not be recognised waits
  bool starts_at_login = false;
  std::string chord;                 // the keys the user is told to hold
  std::optional<std::string> bound;  // the bound chord's label; none while none is bound
  // Where the compositor binds the key (Wayland without the shortcuts
  // portal): whether a press has come through its binding yet.
  std::optional<bool> compositor_key_heard;
  KeyMode mode = KeyMode::Hold;
  std::string microphone;            // the chosen device's name; "" for the default
  std::vector<platform::InputSource> input_sources;
  std::string default_microphone;    // the default device's description; "" when unknown
  CleanupChoice cleanup;                        // as saved
  std::optional<std::string> cleanup_override;  // SORRELVANE_API
};

struct TrayModel {
  std::string title;
  std::vector<platform::MenuEntry> menu;  // top to bottom
};

TrayModel tray_model(const TrayFacts& facts);

}  // namespace sorrelvane
