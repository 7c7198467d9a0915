// The tray icon for X11 trays that know only the older XEmbed system tray
// (i3bar, lxpanel, trayer, awesome's): a GtkStatusIcon, shown while no
// StatusNotifierWatcher is there to take our own item.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sorrelvane::gtk {

struct XEmbedClicks {
  std::function<void()> activate;
  // With the click that asked for the menu.
  std::function<void(const GdkEvent* click)> menu;
};

class XEmbedIcon {
 public:
  // None off X11, where no XEmbed tray can be. Hidden until shown. UI thread.
  static std::unique_ptr<XEmbedIcon> create_on_x11(const std::string& title, XEmbedClicks clicks);
  ~XEmbedIcon();
  void set_shown(bool shown);
  void set_title(const std::string& title);
  void set_icon_file(const std::filesystem::path& file);
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

 private:
  explicit XEmbedIcon(XEmbedClicks clicks);
  static void on_activate(GtkStatusIcon*, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self);
  static void on_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer);

  XEmbedClicks clicks_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace sorrelvane::gtk
