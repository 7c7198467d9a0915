#include "platform/linux/gtk_tray.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "common/files.h"

namespace sorrelvane::gtk {
namespace {

constexpr const char* ICON_NAME = "sorrelvane-tray";
constexpr const char* ENTRY_ID = "sorrelvane-entry-id";

// The per-user runtime folder (or cache folder): private to the user, unlike
// a shared temporary folder.
Result<std::filesystem::path> write_icon(std::span<const unsigned char> png) {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "sorrelvane";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error("tray icon: " + ec.message());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  std::string bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (!replace_file_atomically(folder / (std::string(ICON_NAME) + ".png"), bytes))
    return make_error("tray icon: cannot write to " + folder.string());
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

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(platform::TrayConfig config, std::span<const unsigned char> icon_png) {
  auto icon_folder = write_icon(icon_png);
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
