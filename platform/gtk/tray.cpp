#include "platform/gtk/tray.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/files.h"
#include "platform/xdg/bus_guard.h"

namespace sorrelvane::gtk {
namespace {

constexpr const char* ICON_NAME = "sorrelvane-tray";
constexpr const char* RECORDING_ICON_NAME = "sorrelvane-tray-recording";
constexpr const char* ENTRY_ID = "sorrelvane-entry-id";
// The sizes tray hosts ask for; each is drawn on its own pixel grid.
constexpr int ICON_SIZES[] = {16, 22, 24, 32};
constexpr int FLAT_ICON_SIZE = 32;

struct Colour {
  double r, g, b;
};
constexpr Colour INK{0x21 / 255.0, 0x1c / 255.0, 0x14 / 255.0};
constexpr Colour PAPER{0xf4 / 255.0, 0xf0 / 255.0, 0xe6 / 255.0};
constexpr Colour ACCENT{0xb2 / 255.0, 0x3c / 255.0, 0x1f / 255.0};
// Hosts recolour symbolic icons; this grey is the convention they look for.
constexpr Colour SYMBOLIC{0xbe / 255.0, 0xbe / 255.0, 0xbe / 255.0};

struct IconLook {
  const char* name;
  bool symbolic;
  bool recording;
};
constexpr IconLook ICON_LOOKS[] = {
    {ICON_NAME, false, false},
    {RECORDING_ICON_NAME, false, true},
    {"sorrelvane-tray-symbolic", true, false},
    {"sorrelvane-tray-recording-symbolic", true, true},
};

void rounded_square(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Five bars of a sound wave, centred, as tall as `height` at the middle.
void wave_bars(cairo_t* cr, double size, double height) {
  constexpr double HEIGHTS[] = {0.4, 0.7, 1.0, 0.7, 0.4};
  const double bar = std::max(2.0, std::round(size / 8));
  const double gap = std::max(1.0, std::floor((size * 0.8 - 5 * bar) / 4));
  const double left = std::round((size - (5 * bar + 4 * gap)) / 2);
  for (int i = 0; i < 5; ++i) {
    const double h = std::max(bar, std::round(height * HEIGHTS[i]));
    cairo_rectangle(cr, left + i * (bar + gap), std::round((size - h) / 2), bar, h);
  }
}

void set_colour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// The colour icons are a filled rounded square (ink, or the accent while
// recording) with the wave cut in paper colour. The symbolic ones are one
// grey: the wave alone, or while recording the wave cut out of a disc.
void draw_icon(cairo_t* cr, int size, const IconLook& look) {
  const double s = size;
  if (!look.symbolic) {
    rounded_square(cr, s, s * 0.22);
    set_colour(cr, look.recording ? ACCENT : INK);
    cairo_fill(cr);
    wave_bars(cr, s, s * 0.62);
    set_colour(cr, PAPER);
    cairo_fill(cr);
    return;
  }
  set_colour(cr, SYMBOLIC);
  if (!look.recording) {
    wave_bars(cr, s, s);
    cairo_fill(cr);
    return;
  }
  cairo_arc(cr, s / 2, s / 2, s / 2, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  wave_bars(cr, s, s * 0.55);
  cairo_fill(cr);
}

bool write_icon_png(const std::filesystem::path& path, int size, const IconLook& look) {
  const bool folder_made = create_private_folders(path.parent_path()).ok();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  draw_icon(cr, size, look);
  cairo_destroy(cr);
  bool written = folder_made && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

constexpr const char* THEME_INDEX = R"(
[Icon Theme]
Name=Hicolor
Directories=16x16/apps,22x22/apps,24x24/apps,32x32/apps

[16x16/apps]
Size=16
Type=Fixed

[22x22/apps]
Size=22
Type=Fixed

[24x24/apps]
Size=24
Type=Fixed

[32x32/apps]
Size=32
Type=Fixed
)";

// The per-user runtime folder (or cache folder): private to the user, unlike
// a shared temporary folder. Hosts look the icon name up in an icon theme
// under this folder, size by size, or as a file directly inside it.
Result<std::filesystem::path> write_icons() {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "sorrelvane";
  // A link put at the folder's place is refused, never followed and chmod'ed.
  if (auto claimed = claim_private_folder(folder); !claimed) return with_prefix("tray icon: ", claimed.error());
  if (auto created = create_private_folders(folder / "hicolor"); !created)
    return with_prefix("tray icon: ", created.error());
  bool written = replace_file_atomically(folder / "hicolor" / "index.theme", THEME_INDEX);
  for (const auto& look : ICON_LOOKS) {
    const std::string file = std::string(look.name) + ".png";
    written = written && write_icon_png(folder / file, FLAT_ICON_SIZE, look);
    for (int size : ICON_SIZES) {
      const std::string dir = std::to_string(size) + "x" + std::to_string(size);
      written = written && write_icon_png(folder / "hicolor" / dir / "apps" / file, size, look);
    }
  }
  if (!written) return make_error("tray icon: cannot write to " + folder.string());
  return folder;
}

GtkWidget* new_check_item(const platform::MenuEntry& entry, bool as_radio) {
  GtkWidget* item = gtk_check_menu_item_new_with_label(entry.label.c_str());
  // A check item drawn as a radio is exported to tray hosts as a radio item,
  // without GTK's group logic, which would fire for the item turned off too.
  gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), as_radio);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  return item;
}

GtkWidget* new_menu_item(const platform::MenuEntry& entry) {
  using Kind = platform::MenuEntry::Kind;
  switch (entry.kind) {
    case Kind::Separator:
      return gtk_separator_menu_item_new();
    case Kind::Check:
    case Kind::Radio:
      return new_check_item(entry, entry.kind == Kind::Radio);
    case Kind::Item:
    case Kind::Submenu:
      break;
  }
  return gtk_menu_item_new_with_label(entry.label.c_str());
}

bool reports_activation(const platform::MenuEntry& entry) {
  return entry.kind != platform::MenuEntry::Kind::Separator && entry.kind != platform::MenuEntry::Kind::Submenu;
}

// The indicator exports its item and its menu (dbusmenu) under this path on
// the session bus; neither library checks who calls.
constexpr const char* INDICATOR_PATHS = "/org/ayatana/NotificationItem";

void guard_indicator_objects() {
  static const bool guarded = [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // the indicator's own
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const bool found = bus && address;
    if (found) dbus::refuse_other_users(bus, address, INDICATOR_PATHS);
    g_free(address);
    if (bus) g_object_unref(bus);
    return found;
  }();
  (void)guarded;
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(platform::TrayConfig config) {
  guard_indicator_objects();
  auto icon_folder = write_icons();
  if (!icon_folder) return icon_folder.error();
  std::unique_ptr<GtkTray> tray(new GtkTray(std::move(config)));
  tray->build_menu();
  tray->indicator_ = app_indicator_new_with_path(tray->config_.id.c_str(), ICON_NAME,
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 icon_folder.value().c_str());
  if (!tray->indicator_) return make_error("tray: cannot create the indicator");
  // Ayatana has no tooltip of its own; hosts show the title instead.
  app_indicator_set_title(tray->indicator_, tray->config_.tooltip.c_str());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void GtkTray::build_menu() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  append_entries(menu_, config_.menu);
}

void GtkTray::append_entries(GtkWidget* menu, const std::vector<platform::MenuEntry>& entries) {
  for (const auto& entry : entries) {
    GtkWidget* item = new_menu_item(entry);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (reports_activation(entry)) {
      g_object_set_data_full(G_OBJECT(item), ENTRY_ID, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
    }
    if (entry.kind == platform::MenuEntry::Kind::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      append_entries(submenu, entry.children);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
}

// The same menu object is refilled, so the indicator keeps exporting it and
// hosts see a layout update. An entry may be replaced from its own activate
// handler: GTK holds the item alive until that emission ends.
void GtkTray::set_menu(std::vector<platform::MenuEntry> menu) {
  config_.menu = std::move(menu);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  append_entries(menu_, config_.menu);
}

void GtkTray::set_title(const std::string& title) {
  config_.tooltip = title;
  app_indicator_set_title(indicator_, title.c_str());
}

void GtkTray::set_icon(platform::TrayIcon icon) {
  const char* name = icon == platform::TrayIcon::Recording ? RECORDING_ICON_NAME : ICON_NAME;
  app_indicator_set_icon_full(indicator_, name, icon == platform::TrayIcon::Recording ? "Recording" : "Sorrelvane");
}

void GtkTray::on_activate(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ENTRY_ID));
  if (id && tray->config_.on_menu_event) tray->config_.on_menu_event(id);
}

GtkTray::~GtkTray() {
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

}  // namespace sorrelvane::gtk
