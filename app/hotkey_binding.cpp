/*
 * Picks the chord to bind at start, rebinds it on request, and builds the notes, menu and title
 * that tell the user which key works. The result of starting_chord becomes the wanted chord of a
 * HotkeyBinding, which bind_starting_chord then tries to register; later choices go through
 * bind_chosen_chord. What the page is told is read back from the binding, so its state has to
 * change before an announcement.
 */
#include "app/hotkey_binding.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "common/diagnostics.h"
#include "common/trace.h"

namespace sorrelvane {
namespace {

using platform::Chord;
using platform::MenuEntry;

// Free on most desktops, or easy to reach with one hand.
constexpr const char* COMMON_CHORDS[] = {"Alt+Space", "Ctrl+Alt+Space", "Super+Space", "Ctrl+Shift+Space", "F9",
                                         "Pause"};

// Reports an unusable text and returns nothing, which lets starting_chord fall through to its next
// source.
std::optional<Chord> usable_chord(const std::string& text, std::string_view origin) {
  auto chord = platform::parse_chord(text);
  if (chord) return chord.value();
  report(chord.error().message + " (" + std::string(origin) + "); using the next choice");
  return std::nullopt;
}

void show_note(platform::EventSink& page, const std::string& note) {
  page.emit("sv-note", nlohmann::json(note).dump());
}

// The page is never told of keys that do not work.
nlohmann::json working_chord(const HotkeyBinding& hotkey) {
  auto working = hotkey.working_label();
  return working ? nlohmann::json(*working) : nlohmann::json(nullptr);
}

// Only where the compositor owns it: elsewhere the page's default holds.
void tell_key_owner(const HotkeyBinding& hotkey, platform::EventSink& page) {
  if (hotkey.compositor_owns_key()) page.emit("sv-key-owner", nlohmann::json("compositor").dump());
}

}  // namespace

void announce_chord(const HotkeyBinding& hotkey, platform::EventSink& page) {
  tell_key_owner(hotkey, page);
  page.emit("sv-hotkey", working_chord(hotkey).dump());
}

// With an unparsable --hotkey and a usable saved F9, the first is reported and F9 is returned.
// Whether the chord is free is not known until it is bound.
Chord starting_chord(const std::optional<std::string>& given, const std::optional<std::string>& saved) {
  if (given)
    if (auto chord = usable_chord(*given, "--hotkey")) return *chord;
  if (saved)
    if (auto chord = usable_chord(*saved, "config.json")) return *chord;
  // Takes the value without a test, so DEFAULT_CHORD must remain a text that parse_chord accepts.
  return platform::parse_chord(DEFAULT_CHORD).value();
}

Result<void> HotkeyBinding::bind(const Chord& chord) {
  // The facility is asked before any member changes, so a refusal leaves bound_ and wanted_ as
  // they were and raises no notice. Listeners are told last and so see both new values.
  auto registered = facility_.register_chord(chord, on_edge_);
  if (!registered) return registered;
  bound_ = chord;
  wanted_ = chord;
  changed.raise();
  return {};
}

std::string hotkey_taken_note(const std::string& label) {
  return label + " is taken — pick another in the tray's Hot Key menu.";
}

std::string refused_chord_note(const std::string& refused, const std::optional<std::string>& working) {
  if (!working) return hotkey_taken_note(refused);
  return refused + " is taken — " + *working + " still works.";
}

void bind_starting_chord(HotkeyBinding& hotkey, platform::EventSink& page) {
  // Installed before the bind, so a trigger reported during registration is not missed. The
  // handler holds references, so the binding and the page must outlive its use.
  hotkey.facility().on_trigger_described([&hotkey, &page](const std::string& trigger) {
    hotkey.set_desktop_trigger(trigger);
    announce_chord(hotkey, page);
  });
  auto bound = hotkey.bind(hotkey.wanted());
  if (!bound) report(bound.error().message + "; choose another in the tray's Hot Key menu");
}

Result<void> bind_chosen_chord(HotkeyBinding& hotkey, platform::EventSink& page, const std::string& label) {
  auto chord = platform::parse_chord(label);
  if (!chord) return chord.error();
  // working_label() is read after the refusal, so the note names the key that still works, or
  // none.
  if (!hotkey.bind(chord.value())) return make_error(refused_chord_note(label, hotkey.working_label()));
  // Reached only after a successful bind, so a refused chord does not replace the saved one.
  change_settings_in_background([label = hotkey.label()](Settings& settings) { settings.hotkey = label; });
  announce_chord(hotkey, page);
  return {};
}

void choose_hotkey(HotkeyBinding& hotkey, platform::EventSink& page, const std::string& label) {
  // A label that does not parse is dropped without a note; past this point the error shown is a
  // refused binding.
  if (!platform::parse_chord(label)) return;
  if (auto bound = bind_chosen_chord(hotkey, page, label); !bound) show_note(page, bound.error().message);
}

MenuEntry hotkey_menu(const std::string& current, const std::optional<std::string>& bound) {
  std::vector<std::string> labels(std::begin(COMMON_CHORDS), std::end(COMMON_CHORDS));
  // A current label outside the common ones is added at the end: F8 would make a seventh entry.
  if (std::ranges::find(labels, current) == labels.end()) labels.push_back(current);
  std::vector<MenuEntry> choices;
  for (const auto& label : labels)
    choices.push_back(MenuEntry::radio(std::string(HOTKEY_MENU_PREFIX) + label, label, bound == label));
  return MenuEntry::submenu("Hot Key", std::move(choices));
}

std::string hotkey_tray_title(const std::string& current, bool bound, KeyMode mode) {
  if (!bound) return "Sorrelvane — no hot key, choose one in the Hot Key menu";
  if (mode == KeyMode::Toggle) return "Sorrelvane — press " + current + " to start, again to stop";
  return "Sorrelvane — hold " + current + " to dictate";
}

void remind_unbound_hotkey(const HotkeyBinding& hotkey, platform::EventSink& page) {
  if (!hotkey.bound()) show_note(page, hotkey_taken_note(hotkey.label()));
}

platform::CommandReply handle_hotkey_command(const HotkeyBinding& hotkey, platform::EventSink& page,
                                             std::string_view name) {
  if (name != "get_hotkey") return std::nullopt;
  // The page asks once it has loaded and listens: the moment to tell it.
  remind_unbound_hotkey(hotkey, page);
  // Sent before the reply is returned, like the reminder above, so the page has been told who owns
  // the key when the chord or null is handed back.
  tell_key_owner(hotkey, page);
  nlohmann::json chord = working_chord(hotkey);
  // With the events, what the page was told names the chord it shows.
  if (tracing()) trace("reply get_hotkey " + chord.dump());
  return Result<nlohmann::json>(std::move(chord));
}

}  // namespace sorrelvane
