// The tray icon: a StatusNotifierItem of our own, its menu exported over
// D-Bus (com.canonical.dbusmenu) for hosts that draw it, and the same menu
// as a GTK menu for hosts that ask the item to show it (swaybar) and for the
// pill's own right click, which serves where no tray runs at all.
#pragma once

#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <filesystem>
#include <memory>

#include "platform/gtk/status_notifier_item.h"
#include "platform/gtk/xembed_icon.h"
#include "platform/shell.h"

namespace sorrelvane::gtk {

class GtkTray {
 public:
  // UI thread. The icons are drawn for each size and look and written once
  // to files, since hosts name an item's icon by theme path and name.
  static Result<std::unique_ptr<GtkTray>> create(platform::TrayConfig config);
  ~GtkTray();
  void set_menu(std::vector<platform::MenuEntry> menu);
  void set_title(const std::string& title);
  void set_icon(platform::TrayIcon icon);
  // The menu as a GTK menu at the pointer of the click `event` reports.
  void pop_up_for(const GdkEvent* event);
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

 private:
  explicit GtkTray(platform::TrayConfig config) : config_(std::move(config)) {}
  void export_menu();
  void add_exported_entries(DbusmenuMenuitem* parent, const std::vector<platform::MenuEntry>& entries);
  GtkWidget* new_gtk_menu(const std::vector<platform::MenuEntry>& entries);
  GtkWidget* new_popup();
  void drop_popup();
  void pop_up_at(int x, int y);
  void open_from_anchor();
  void stop_waiting_for_focus();
  static GtkWidget* new_menu_anchor();
  void choose(const std::string& id, DbusmenuMenuitem* exported);
  static void on_gtk_item(GtkMenuItem* item, gpointer self);
  static void on_exported_item(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  platform::TrayConfig config_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<XEmbedIcon> xembed_;  // X11 only
  std::filesystem::path icon_folder_;
  DbusmenuServer* server_ = nullptr;
  GtkWidget* popup_ = nullptr;  // the latest; kept until the next, as its chosen item may still run
  GtkWidget* anchor_ = nullptr;  // on Wayland: the surface a menu asked for over D-Bus opens from
  // While the anchor waits for the keyboard before its menu opens.
  gulong focus_handler_ = 0;
  guint focus_timeout_ = 0;
};

}  // namespace sorrelvane::gtk
