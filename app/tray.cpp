#include "app/tray.h"

#include <string_view>

#include "app/background_writes.h"
#include "app/cleanup_menu.h"
#include "app/cleanup_service.h"
#include "app/hotkey_binding.h"
#include "app/microphone_menu.h"
#include "common/diagnostics.h"

namespace sorrelvane {
namespace {

using platform::MenuEntry;

constexpr std::string_view RECENT_ID_PREFIX = "recent-";

bool login_item_enabled(AppHandle app) {
  auto enabled = app.login_item->is_enabled();
  return enabled && enabled.value();
}

void toggle_pill(AppHandle app) {
  platform::Window* pill = app.window(PILL_WINDOW);
  if (!pill) return;
  auto visible = pill->is_visible();
  // A window whose state cannot be read is hidden: the safe direction.
  if (!visible || visible.value()) {
    (void)pill->hide();
  } else {
    (void)pill->show();
    remind_unbound_hotkey(app);
  }
}

// Says what choosing it will do. A pill whose state cannot be read counts as
// shown, as toggle_pill treats it.
MenuEntry pill_entry(AppHandle app) {
  platform::Window* pill = app.window(PILL_WINDOW);
  auto visible = pill ? pill->is_visible() : Result<bool>(true);
  return MenuEntry::item("pill", !visible || visible.value() ? "Hide Pill" : "Show Pill");
}

MenuEntry recent_submenu(AppHandle app) {
  std::vector<MenuEntry> entries;
  const auto texts = app.state->recent.list();
  for (size_t i = 0; i < texts.size(); ++i)
    entries.push_back(MenuEntry::item(std::string(RECENT_ID_PREFIX) + std::to_string(i), recent_label(texts[i])));
  if (entries.empty()) {
    entries.push_back(MenuEntry::item("recent-none", "Nothing dictated yet"));
    entries.back().enabled = false;
  }
  return MenuEntry::submenu("Recent", std::move(entries));
}

// The full text, not the label, goes on the clipboard.
void copy_recent(AppHandle app, std::string_view index_text) {
  const auto texts = app.state->recent.list();
  size_t index = 0;
  for (char c : index_text) {
    if (c < '0' || c > '9') return;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  if (index_text.empty() || index >= texts.size() || !app.clipboard) return;
  (void)app.clipboard->write_text(texts[index]);
}

// The autostart entry is a file: written off the UI thread. The menu flipped
// the check mark when it was chosen: after a failure the rebuilt menu shows
// the real state again, and the reason is told.
void toggle_login_item(AppHandle app) {
  write_in_background([app] {
    auto done = login_item_enabled(app) ? app.login_item->disable() : app.login_item->enable();
    if (done) return;
    report(done.error().message);
    app.shell->dispatch([app] { refresh_tray(app); });
  });
}

}  // namespace

std::vector<MenuEntry> tray_menu(AppHandle app) {
  std::vector<MenuEntry> menu;
  menu.push_back(pill_entry(app));
  menu.push_back(recent_submenu(app));
  menu.push_back(MenuEntry::item("web", "Open Web App"));
  menu.push_back(MenuEntry::check("login", "Start at Login", login_item_enabled(app)));
  menu.push_back(hotkey_menu(app));
  menu.push_back(microphone_menu(*app.state));
  menu.push_back(cleanup_menu(*app.state));
  menu.push_back(MenuEntry::separator());
  menu.push_back(MenuEntry::item("quit", "Quit Sorrelvane"));
  return menu;
}

Result<void> build_tray(AppHandle app) {
  platform::TrayConfig tray{
      .id = "main",
      .tooltip = hotkey_tray_title(app),
      .menu = tray_menu(app),
      .on_menu_event = [app](const std::string& id) { handle_menu_event(app, id); },
  };
  return app.shell->create_tray(std::move(tray));
}

void refresh_tray(AppHandle app) {
  (void)app.shell->set_tray_menu(tray_menu(app));
  (void)app.shell->set_tray_title(hotkey_tray_title(app));
}

void handle_menu_event(AppHandle app, const std::string& id) {
  if (id == "pill") {
    toggle_pill(app);
    refresh_tray(app);
  } else if (std::string_view(id).starts_with(RECENT_ID_PREFIX)) {
    copy_recent(app, std::string_view(id).substr(RECENT_ID_PREFIX.size()));
  } else if (id == "web") {
    open_web_app(app);
  } else if (id == "login") {
    toggle_login_item(app);
  } else if (id == "quit") {
    if (app.cleanup_service) app.cleanup_service->stop();
    app.exit(0);
  } else if (id.starts_with(HOTKEY_MENU_PREFIX)) {
    choose_hotkey(app, id.substr(HOTKEY_MENU_PREFIX.size()));
  } else if (!handle_cleanup_choice(app, id)) {
    handle_microphone_choice(app, id);
  }
}

}  // namespace sorrelvane
