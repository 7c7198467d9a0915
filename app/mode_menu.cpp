#include "app/mode_menu.h"

#include <string>

#include <nlohmann/json.hpp>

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

void tell_key_mode(platform::EventSink& page, KeyMode mode) {
  page.emit("sv-mode", nlohmann::json(key_mode_name(mode)).dump());
}

bool handle_mode_choice(AppState& state, platform::EventSink& page, std::string_view id) {
  if (!id.starts_with(MODE_ID_PREFIX)) return false;
  auto mode = key_mode_from_name(id.substr(MODE_ID_PREFIX.size()));
  if (!mode) return false;
  set_key_mode(state, *mode);
  tell_key_mode(page, *mode);
  return true;
}

}  // namespace sorrelvane
