#include "platform/gtk/xembed_icon.h"

#include <gdk/gdkx.h>

#include "common/trace.h"

// GtkStatusIcon is deprecated in GTK 3 (GTK 4 has no tray icon at all), yet
// it is GTK's only XEmbed tray icon, and GTK 3 is what this program uses.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace sorrelvane::gtk {

XEmbedIcon::XEmbedIcon(XEmbedClicks clicks) : clicks_(std::move(clicks)), icon_(gtk_status_icon_new()) {}

std::unique_ptr<XEmbedIcon> XEmbedIcon::create_on_x11(const std::string& title, XEmbedClicks clicks) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
  std::unique_ptr<XEmbedIcon> icon(new XEmbedIcon(std::move(clicks)));
  gtk_status_icon_set_visible(icon->icon_, FALSE);
  gtk_status_icon_set_title(icon->icon_, title.c_str());
  gtk_status_icon_set_tooltip_text(icon->icon_, title.c_str());
  g_signal_connect(icon->icon_, "activate", G_CALLBACK(on_activate), icon.get());
  g_signal_connect(icon->icon_, "popup-menu", G_CALLBACK(on_popup_menu), icon.get());
  g_signal_connect(icon->icon_, "notify::embedded", G_CALLBACK(on_embedded), nullptr);
  return icon;
}

XEmbedIcon::~XEmbedIcon() { g_object_unref(icon_); }

void XEmbedIcon::set_shown(bool shown) { gtk_status_icon_set_visible(icon_, shown); }

void XEmbedIcon::set_title(const std::string& title) {
  gtk_status_icon_set_title(icon_, title.c_str());
  gtk_status_icon_set_tooltip_text(icon_, title.c_str());
}

void XEmbedIcon::set_icon_file(const std::filesystem::path& file) {
  gtk_status_icon_set_from_file(icon_, file.c_str());
}

void XEmbedIcon::on_activate(GtkStatusIcon*, gpointer self) {
  if (auto& activate = static_cast<XEmbedIcon*>(self)->clicks_.activate) activate();
}

void XEmbedIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self) {
  auto& menu = static_cast<XEmbedIcon*>(self)->clicks_.menu;
  if (!menu) return;
  GdkEvent* click = gtk_get_current_event();
  menu(click);
  if (click) gdk_event_free(click);
}

// The tests see the tray take the icon by this.
void XEmbedIcon::on_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer) {
  if (gtk_status_icon_is_embedded(icon)) trace("tray icon in an XEmbed tray");
}

}  // namespace sorrelvane::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
