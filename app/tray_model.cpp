#include "app/tray_model.h"

#include "app/cleanup_menu.h"
#include "app/hotkey_binding.h"
#include "app/microphone_menu.h"
#include "app/mode_menu.h"
#include "app/recent_results.h"

namespace sorrelvane {
namespace {

using platform::MenuEntry;

MenuEntry entry(std::string_view id, std::string label) { return MenuEntry::item(std::string(id), std::move(label)); }

// The entry says what choosing it will do.
MenuEntry pill_entry(bool shown) { return entry(PILL_ENTRY, shown ? "Hide Pill" : "Show Pill"); }

MenuEntry recent_submenu(const std::vector<std::string>& texts) {
  std::vector<MenuEntry> entries;
  for (size_t i = 0; i < texts.size(); ++i)
    entries.push_back(entry(std::string(RECENT_ENTRY_PREFIX) + std::to_string(i), recent_label(texts[i])));
  if (entries.empty()) {
    entries.push_back(MenuEntry::item("recent-none", "Nothing dictated yet"));
    entries.back().enabled = false;
  }
  return MenuEntry::submenu("Recent", std::move(entries));
}

// Where the compositor binds the key, the chord bound here reaches X11
// windows at most: the title names the compositor's key once it has been
// heard, and asks for a binding before.
std::string tray_title(const TrayFacts& facts) {
  if (!facts.compositor_key_heard) return hotkey_tray_title(facts.chord, facts.bound.has_value(), facts.mode);
  if (!*facts.compositor_key_heard) return "Sorrelvane — no key yet, bind `sorrelvane press`/`release` in your compositor";
  return hotkey_tray_title(COMPOSITOR_KEY, true, facts.mode);
}

}  // namespace

TrayModel tray_model(const TrayFacts& facts) {
  TrayModel model{
      .title = tray_title(facts),
      .menu = {pill_entry(facts.pill_shown), recent_submenu(facts.recent), entry(WEB_APP_ENTRY, "Open Web App"),
               MenuEntry::check(std::string(LOGIN_ENTRY), "Start at Login", facts.starts_at_login),
               hotkey_menu(facts.chord, facts.bound), mode_menu(facts.mode), microphone_menu(facts.microphone, facts.input_sources, facts.default_microphone),
               cleanup_menu(facts.cleanup, facts.cleanup_override), MenuEntry::separator(),
               entry(PREFERENCES_ENTRY, "Preferences…"), entry(QUIT_ENTRY, "Quit Sorrelvane")},
  };
  // Only while there is something to paste, beside the texts delivered.
  if (facts.recording_kept)
    model.menu.insert(model.menu.begin() + 2, entry(PASTE_KEPT_ENTRY, "Paste last recording"));
  return model;
}

}  // namespace sorrelvane
