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
  // UI thread. The icon is the application icon, written once to a file
  // since indicators name their icons by theme path and name.
  static Result<std::unique_ptr<GtkTray>> create(platform::TrayConfig config, std::span<const unsigned char> icon_png);
  ~GtkTray();
  void set_menu(std::vector<platform::MenuEntry> menu);
  void set_title(const std::string& title);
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
