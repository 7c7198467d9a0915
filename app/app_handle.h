// The application handle: how hooks, handlers, commands and the dictation
// controller reach AppState, event broadcast, the pill window and exit. A
// small value; copy it freely, including to other threads.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "platform/clipboard.h"
#include "platform/login_item.h"
#include "platform/shell.h"

namespace sorrelvane {

inline constexpr std::string_view PILL_WINDOW = "pill";
inline constexpr std::string_view SETTINGS_WINDOW = "settings";

class HotkeyBinding;
class LocalCleanupService;

struct AppHandle {
  AppState* state = nullptr;
  platform::Shell* shell = nullptr;
  platform::LoginItem* login_item = nullptr;
  HotkeyBinding* hotkey = nullptr;  // UI thread only
  // For the tray's "Recent" entries; none: choosing one does nothing.
  platform::Clipboard* clipboard = nullptr;
  // Started at the first need; none: there is no local service.
  LocalCleanupService* cleanup_service = nullptr;

  // Any thread; returns without waiting for the page.
  void emit(std::string_view event, std::string_view json_payload) const { shell->emit(event, json_payload); }
  // UI thread only.
  platform::Window* window(std::string_view label) const { return shell->window(label); }
  void exit(int code) const { shell->exit(code); }
};

}  // namespace sorrelvane
