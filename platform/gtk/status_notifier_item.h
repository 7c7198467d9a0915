// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) of our
// own on the session bus: the properties hosts draw the icon from, the
// methods bars call on a click, and the registration with the desktop's
// StatusNotifierWatcher, made again whenever a watcher appears.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace sorrelvane::gtk {

// Where the item and its menu live on the bus; the menu under the item, so
// that one caller check covers both.
inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* MENU_PATH = "/StatusNotifierItem/Menu";

struct ItemLooks {
  std::string id;  // hosts keep an item's settings by it
  std::string title;
  std::string icon_name;
  std::string icon_theme_path;
};

// What a host's clicks ask for, at the pointer's place in screen coordinates
// as the host tells it. Called on the UI thread.
struct ItemActions {
  std::function<void()> activate;
  std::function<void(int x, int y)> context_menu;
  // Whether a StatusNotifierWatcher is there to show the item: told once
  // soon after create, then at each change.
  std::function<void(bool present)> watcher;
};

class StatusNotifierItem {
 public:
  // Exports the item on `bus` (UI thread) and registers it with every
  // watcher that owns its name, now or later.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, ItemLooks looks,
                                                            ItemActions actions);
  ~StatusNotifierItem();
  void set_title(const std::string& title);
  void set_icon(const std::string& icon_name);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  StatusNotifierItem(GDBusConnection* bus, ItemLooks looks, ItemActions actions);
  void emit(const char* signal, GVariant* parameters = nullptr);
  GVariant* property(const char* name) const;
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                   const gchar* name, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);

  GDBusConnection* bus_;
  ItemLooks looks_;
  ItemActions actions_;
  guint registration_ = 0;
  guint watch_ = 0;
};

}  // namespace sorrelvane::gtk
