// The tray icon over Ayatana AppIndicator (StatusNotifierItem with a D-Bus
// menu; an XEmbed icon where no watcher runs).
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <span>

#include "platform/shell.h"

namespace sorrelvane::gtk {

class GtkTray {
 public:
  // UI thread. The icons are drawn for each size and look and written once
  // to files, since indicators name their icons by theme path and name.
  static Result<std::unique_ptr<GtkTray>> create(platform::TrayConfig config);
  ~GtkTray();
  void set_menu(std::vector<platform::MenuEntry> menu);
  void set_title(const std::string& title);
  void set_icon(platform::TrayIcon icon);
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

 private:
  explicit GtkTray(platform::TrayConfig config) : config_(std::move(config)) {}
  void build_menu();
  void append_entries(GtkWidget* menu, const std::vector<platform::MenuEntry>& entries);
  static void on_activate(GtkMenuItem* item, gpointer self);

  platform::TrayConfig config_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace sorrelvane::gtk
