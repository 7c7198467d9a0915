/*
 * Picks the dictation chord, binds it on the hot-key facility and shows the result on the page and
 * in the tray. At start, starting_chord settles the choice and bind_starting_chord tries to
 * register it; a later choice from the tray goes through choose_hotkey to the same bind. The state
 * lives in app.hotkey, and the label, the menu and the title are built from it anew on each call.
 * So the tray has to be refreshed after a change, and the page learns of one through sv-hotkey.
 */
#include "app/hotkey_binding.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "app/tray.h"
#include "common/diagnostics.h"

namespace sorrelvane {
namespace {

using platform::Chord;
using platform::MenuEntry;

// Free on most desktops, or easy to reach with one hand.
constexpr const char* COMMON_CHORDS[] = {"Alt+Space", "Ctrl+Alt+Space", "Super+Space", "Ctrl+Shift+Space", "F9",
                                         "Pause"};

std::optional<Chord> usable_chord(const std::string& text, std::string_view origin) {
  auto chord = platform::parse_chord(text);
  if (chord) return chord.value();
  report(chord.error().message + " (" + std::string(origin) + "); using the next choice");
  return std::nullopt;
}

void show_note(AppHandle app, const std::string& note) { app.emit("sv-note", nlohmann::json(note).dump()); }

}  // namespace

Chord starting_chord(const std::optional<std::string>& given, const std::optional<std::string>& saved) {
  if (given)
    if (auto chord = usable_chord(*given, "--hotkey")) return *chord;
  if (saved)
    if (auto chord = usable_chord(*saved, "config.json")) return *chord;
  // The result is unwrapped without a check, so DEFAULT_CHORD must stay a text that parse_chord
  // accepts.
  return platform::parse_chord(DEFAULT_CHORD).value();
}

// Both fields change only once the facility has accepted the chord, so after a refusal label()
// still names the earlier one.
Result<void> HotkeyBinding::bind(const Chord& chord) {
  auto registered = facility_.register_chord(chord, on_edge_);
  if (!registered) return registered;
  bound_ = chord;
  wanted_ = chord;
  return {};
}

std::string hotkey_taken_note(const std::string& label) {
  return label + " is taken — pick another in the tray's Hot Key menu.";
}

void bind_starting_chord(AppHandle app) {
  // Set before bind, so a trigger described while the chord is being bound already has its
  // handler.
  app.hotkey->facility().on_trigger_described([app](const std::string& trigger) {
    app.hotkey->set_desktop_trigger(trigger);
    app.emit("sv-hotkey", nlohmann::json(app.hotkey->label()).dump());
    refresh_tray(app);
  });
  auto bound = app.hotkey->bind(app.hotkey->wanted());
  if (!bound) report(bound.error().message + "; choose another in the tray's Hot Key menu");
}

void choose_hotkey(AppHandle app, const std::string& label) {
  auto chord = platform::parse_chord(label);
  if (!chord) return;
  if (auto bound = app.hotkey->bind(chord.value()); bound) {
    change_settings_in_background([label = app.hotkey->label()](Settings& settings) { settings.hotkey = label; });
    app.emit("sv-hotkey", nlohmann::json(app.hotkey->label()).dump());
  } else {
    // Names the refused chord from the menu, since app.hotkey->label() still gives the earlier
    // one.
    show_note(app, hotkey_taken_note(label));
  }
  refresh_tray(app);
}

MenuEntry hotkey_menu(AppHandle app) {
  std::vector<std::string> labels(std::begin(COMMON_CHORDS), std::end(COMMON_CHORDS));
  const std::string current = app.hotkey->label();
  // With F8 as the current chord, the menu gets a seventh entry after the six common ones.
  if (std::ranges::find(labels, current) == labels.end()) labels.push_back(current);
  const auto& bound = app.hotkey->bound();
  std::vector<MenuEntry> choices;
  for (const auto& label : labels) {
    // With nothing bound no entry is marked, though the current label is still listed.
    const bool checked = bound && platform::chord_label(*bound) == label;
    choices.push_back(MenuEntry::radio(std::string(HOTKEY_MENU_PREFIX) + label, label, checked));
  }
  return MenuEntry::submenu("Hot Key", std::move(choices));
}

std::string hotkey_tray_title(AppHandle app) {
  if (!app.hotkey->bound()) return "Sorrelvane — choose a hot key in the Hot Key menu";
  return "Sorrelvane — hold " + app.hotkey->label() + " to dictate";
}

void remind_unbound_hotkey(AppHandle app) {
  if (!app.hotkey->bound()) show_note(app, hotkey_taken_note(app.hotkey->label()));
}

platform::CommandReply handle_hotkey_command(AppHandle app, std::string_view name) {
  if (name != "get_hotkey") return std::nullopt;
  // The page asks once it has loaded and listens: the moment to tell it.
  remind_unbound_hotkey(app);
  return Result<nlohmann::json>(nlohmann::json(app.hotkey->label()));
}

}  // namespace sorrelvane
