#include "app/tray.h"

#include "app/hotkey_binding.h"
#include "platform/open_url.h"

namespace sorrelvane {
namespace {

using platform::MenuEntry;

// The companion web application, fixed at build time; the SORRELVANE_API
// override of the cleanup client deliberately does not apply here.
constexpr const char* WEB_APP_ADDRESS = SORRELVANE_DEFAULT_API_BASE;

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

void toggle_login_item(AppHandle app) {
  if (login_item_enabled(app)) {
    (void)app.login_item->disable();
  } else {
    (void)app.login_item->enable();
  }
}

}  // namespace

std::vector<MenuEntry> tray_menu(AppHandle app) {
  std::vector<MenuEntry> menu;
  menu.push_back(MenuEntry::item("pill", "Show / Hide Pill"));
  menu.push_back(MenuEntry::item("web", "Open Web App"));
  menu.push_back(MenuEntry::check("login", "Start at Login", login_item_enabled(app)));
  menu.push_back(hotkey_menu(app));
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
  } else if (id == "web") {
    (void)platform::open_url(WEB_APP_ADDRESS);
  } else if (id == "login") {
    toggle_login_item(app);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id.starts_with(HOTKEY_MENU_PREFIX)) {
    choose_hotkey(app, id.substr(HOTKEY_MENU_PREFIX.size()));
  }
}

}  // namespace sorrelvane
