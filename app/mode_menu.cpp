#include "app/mode_menu.h"

#include <string>

#include "app/settings.h"

namespace sorrelvane {
namespace {

platform::MenuEntry mode_entry(KeyMode mode, const char* label, KeyMode chosen) {
  return platform::MenuEntry::radio(std::string(MODE_ID_PREFIX) + std::string(key_mode_name(mode)), label,
                                    mode == chosen);
}

}  // namespace

platform::MenuEntry mode_menu(KeyMode mode) {
  return platform::MenuEntry::submenu(
      "Mode", {mode_entry(KeyMode::Hold, "Hold", mode), mode_entry(KeyMode::Toggle, "Toggle", mode)});
}

bool handle_mode_choice(AppState& state, std::string_view id) {
  if (!id.starts_with(MODE_ID_PREFIX)) return false;
  auto mode = key_mode_from_name(id.substr(MODE_ID_PREFIX.size()));
  if (!mode) return false;
  set_key_mode(state, *mode);
  return true;
}

}  // namespace sorrelvane
