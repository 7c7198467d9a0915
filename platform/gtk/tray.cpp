#include "platform/gtk/tray.h"

#include <libdbusmenu-glib/menuitem.h>

#include <string>
#include <utility>

#include "common/trace.h"
#include "platform/gtk/layer_pill.h"
#include "platform/gtk/tray_icons.h"
#include "platform/gtk/xembed_icon.h"
#include "platform/xdg/bus_guard.h"

namespace sorrelvane::gtk {
namespace {

using Kind = platform::MenuEntry::Kind;

constexpr const char* ENTRY_ID = "sorrelvane-entry-id";

bool reports_activation(const platform::MenuEntry& entry) {
  return entry.kind != Kind::Separator && entry.kind != Kind::Submenu;
}

platform::MenuEntry* find_entry(std::vector<platform::MenuEntry>& entries, const std::string& id) {
  for (auto& entry : entries) {
    if (entry.kind == Kind::Submenu) {
      if (auto* found = find_entry(entry.children, id)) return found;
    } else if (entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

// ---- The menu over D-Bus ---------------------------------------------------------

void set_toggle(DbusmenuMenuitem* item, const platform::MenuEntry& entry) {
  dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                     entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                   : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

DbusmenuMenuitem* new_exported_item(const platform::MenuEntry& entry) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  if (entry.kind == Kind::Separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    return item;
  }
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  if (entry.kind == Kind::Check || entry.kind == Kind::Radio) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                   entry.kind == Kind::Radio ? DBUSMENU_MENUITEM_TOGGLE_RADIO
                                                             : DBUSMENU_MENUITEM_TOGGLE_CHECK);
    set_toggle(item, entry);
  }
  if (entry.kind == Kind::Submenu)
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  return item;
}

// ---- The same menu in GTK --------------------------------------------------------

GtkWidget* new_check_item(const platform::MenuEntry& entry, bool as_radio) {
  GtkWidget* item = gtk_check_menu_item_new_with_label(entry.label.c_str());
  // A check item drawn as a radio, without GTK's group logic, which would
  // fire for the item turned off too.
  gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), as_radio);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  return item;
}

GtkWidget* new_gtk_item(const platform::MenuEntry& entry) {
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

// The item and its menu are exported on the shared session connection,
// which only the user running the program may call.
GDBusConnection* guarded_session_bus() {
  static GDBusConnection* bus = [] {
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (shared && address) dbus::refuse_other_users(shared, address, ITEM_PATH);
    g_free(address);
    return shared;
  }();
  return bus;
}

// The click a host saw, as GTK's menus want one to open from: its window
// and the seat's pointer, which the menu takes for as long as it is open.
GdkEvent* right_click_on(GdkWindow* window) {
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  click->button.window = GDK_WINDOW(g_object_ref(window));
  click->button.button = GDK_BUTTON_SECONDARY;
  click->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
  return click;
}

const char* entry_id(gpointer item) { return static_cast<const char*>(g_object_get_data(G_OBJECT(item), ENTRY_ID)); }

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(platform::TrayConfig config) {
  GDBusConnection* bus = guarded_session_bus();
  auto icon_folder = write_tray_icons();
  if (!icon_folder) return icon_folder.error();
  std::unique_ptr<GtkTray> tray(new GtkTray(std::move(config)));
  tray->server_ = dbusmenu_server_new(MENU_PATH);
  tray->export_menu();
  tray->icon_folder_ = icon_folder.value();
  GtkTray* self = tray.get();
  auto activate = [self] { if (self->config_.on_activate) self->config_.on_activate(); };
  // Where no watcher shows our item, an X11 session may still have an
  // XEmbed tray: the older icon stands in until a watcher comes.
  tray->xembed_ = XEmbedIcon::create_on_x11(
      self->config_.tooltip, {.activate = activate, .menu = [self](const GdkEvent* click) { self->pop_up_for(click); }});
  if (tray->xembed_) tray->xembed_->set_icon_file(flat_tray_icon(self->icon_folder_, TRAY_ICON_NAME));
  auto item = StatusNotifierItem::create(
      bus, {.id = self->config_.id, .title = self->config_.tooltip, .icon_name = TRAY_ICON_NAME,
            .icon_theme_path = icon_folder.value().string()},
      {.activate = activate,
       .context_menu = [self](int x, int y) { self->pop_up_at(x, y); },
       .watcher = [self](bool present) { if (self->xembed_) self->xembed_->set_shown(!present); }});
  if (!item) return item.error();
  tray->item_ = std::move(item).value();
  return tray;
}

// A new root each time: hosts see the layout change and read it afresh.
void GtkTray::export_menu() {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  add_exported_entries(root, config_.menu);
  dbusmenu_server_set_root(server_, root);
  g_object_unref(root);
}

void GtkTray::add_exported_entries(DbusmenuMenuitem* parent, const std::vector<platform::MenuEntry>& entries) {
  for (const auto& entry : entries) {
    DbusmenuMenuitem* item = new_exported_item(entry);
    if (reports_activation(entry)) {
      g_object_set_data_full(G_OBJECT(item), ENTRY_ID, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_exported_item), this);
    }
    if (entry.kind == Kind::Submenu) add_exported_entries(item, entry.children);
    dbusmenu_menuitem_child_append(parent, item);
    g_object_unref(item);
  }
}

GtkWidget* GtkTray::new_gtk_menu(const std::vector<platform::MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = new_gtk_item(entry);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (reports_activation(entry)) {
      g_object_set_data_full(G_OBJECT(item), ENTRY_ID, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_gtk_item), this);
    }
    if (entry.kind == Kind::Submenu) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), new_gtk_menu(entry.children));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void GtkTray::set_menu(std::vector<platform::MenuEntry> menu) {
  config_.menu = std::move(menu);
  export_menu();
}

void GtkTray::set_title(const std::string& title) {
  config_.tooltip = title;
  item_->set_title(title);
  if (xembed_) xembed_->set_title(title);
}

void GtkTray::set_icon(platform::TrayIcon icon) {
  const char* name = icon == platform::TrayIcon::Recording ? TRAY_RECORDING_ICON_NAME : TRAY_ICON_NAME;
  item_->set_icon(name);
  if (xembed_) xembed_->set_icon_file(flat_tray_icon(icon_folder_, name));
}

// The menu shown last is dropped only now: an entry chosen in it runs after
// the menu has closed.
GtkWidget* GtkTray::new_popup() {
  drop_popup();
  popup_ = new_gtk_menu(config_.menu);
  g_object_ref_sink(popup_);
  g_signal_connect(popup_, "map", G_CALLBACK(+[](GtkWidget*) { trace("tray menu shown"); }), nullptr);
  g_signal_connect(popup_, "deactivate", G_CALLBACK(+[](GtkMenuShell*) { trace("tray menu closed"); }), nullptr);
  return popup_;
}

void GtkTray::pop_up_for(const GdkEvent* event) { gtk_menu_popup_at_pointer(GTK_MENU(new_popup()), event); }

// How long a menu waits for the compositor to give its anchor the keyboard;
// a seat with no keyboard gives none, and the menu opens all the same.
constexpr guint MENU_FOCUS_WAIT_MS = 250;

// A host's request comes with no event of ours to open a menu from. On X11
// the menu opens at the place on the root window; on Wayland, where a menu
// needs a surface of the program's own, it opens from a one-pixel clear
// surface put at the place for as long as the menu is open. That surface
// takes the keyboard first: a menu's popup keeps the keys where they were as
// it opened (wlroots' popup grab moves no focus), and only there do they
// reach the menu.
void GtkTray::pop_up_at(int x, int y) {
  GtkMenu* menu = GTK_MENU(new_popup());
  if (!anchor_) anchor_ = new_menu_anchor();
  if (!anchor_ || !place_layer_anchor(GTK_WINDOW(anchor_), x, y)) {
    GdkRectangle place{x, y, 1, 1};
    GdkEvent* click = right_click_on(gdk_get_default_root_window());
    gtk_menu_popup_at_rect(menu, gdk_get_default_root_window(), &place, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, click);
    gdk_event_free(click);
    return;
  }
  g_signal_connect_swapped(menu, "deactivate", G_CALLBACK(gtk_widget_hide), anchor_);
  stop_waiting_for_focus();
  gtk_widget_show(anchor_);
  if (gtk_window_has_toplevel_focus(GTK_WINDOW(anchor_))) return open_from_anchor();
  focus_handler_ = g_signal_connect(anchor_, "focus-in-event",
                                    G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer self) -> gboolean {
                                      static_cast<GtkTray*>(self)->open_from_anchor();
                                      return FALSE;
                                    }),
                                    this);
  focus_timeout_ = g_timeout_add(MENU_FOCUS_WAIT_MS, +[](gpointer self) -> gboolean {
    static_cast<GtkTray*>(self)->focus_timeout_ = 0;
    static_cast<GtkTray*>(self)->open_from_anchor();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkTray::open_from_anchor() {
  stop_waiting_for_focus();
  if (!popup_) return;
  GtkMenu* menu = GTK_MENU(popup_);
  GdkEvent* click = right_click_on(gtk_widget_get_window(anchor_));
  gtk_menu_popup_at_widget(menu, anchor_, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, click);
  gdk_event_free(click);
  // The anchor holds the keyboard while shown: a menu that did not open
  // (GTK gives up when it cannot grab the seat) must not leave it there.
  if (!gtk_widget_get_visible(GTK_WIDGET(menu))) gtk_widget_hide(anchor_);
}

void GtkTray::stop_waiting_for_focus() {
  if (focus_handler_) g_signal_handler_disconnect(anchor_, std::exchange(focus_handler_, 0));
  if (focus_timeout_) g_source_remove(std::exchange(focus_timeout_, 0));
}

GtkWidget* GtkTray::new_menu_anchor() {
  if (!layer_anchors_supported()) return nullptr;
  GtkWidget* anchor = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_size_request(anchor, 1, 1);
  gtk_widget_set_app_paintable(anchor, TRUE);
  if (GdkVisual* clear = gdk_screen_get_rgba_visual(gtk_widget_get_screen(anchor))) gtk_widget_set_visual(anchor, clear);
  return anchor;
}

// A check mark flips where it was clicked (GTK flips its own item); the
// entries and the exported item follow, so both menus agree until the
// owner's rebuild.
void GtkTray::choose(const std::string& id, DbusmenuMenuitem* exported) {
  platform::MenuEntry* entry = find_entry(config_.menu, id);
  if (entry && entry->kind == Kind::Check) {
    entry->checked = !entry->checked;
    if (exported) {
      set_toggle(exported, *entry);
    } else {
      export_menu();
    }
  }
  if (config_.on_menu_event) config_.on_menu_event(id);
}

void GtkTray::on_gtk_item(GtkMenuItem* item, gpointer self) {
  if (const char* id = entry_id(item)) static_cast<GtkTray*>(self)->choose(id, nullptr);
}

void GtkTray::on_exported_item(DbusmenuMenuitem* item, guint, gpointer self) {
  if (const char* id = entry_id(item)) static_cast<GtkTray*>(self)->choose(id, item);
}

void GtkTray::drop_popup() {
  if (!popup_) return;
  gtk_widget_destroy(popup_);
  g_object_unref(popup_);
  popup_ = nullptr;
}

GtkTray::~GtkTray() {
  stop_waiting_for_focus();
  drop_popup();
  if (anchor_) gtk_widget_destroy(anchor_);
  if (server_) g_object_unref(server_);
}

}  // namespace sorrelvane::gtk
