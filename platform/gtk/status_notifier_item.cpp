/*
 * Puts a tray icon on the session bus as an object that hosts read and call. create() exports the
 * object first and then watches for the watcher's bus name, so a watcher told of the item finds it
 * already there. From then on GDBus calls back with a raw pointer to the item: property reads are
 * answered from looks_, and clicks go to actions_. The setters change looks_ and then send a
 * signal without the new value, which hosts fetch by reading the property again.
 */
#include "platform/gtk/status_notifier_item.h"

#include <string_view>

#include "common/diagnostics.h"

namespace sorrelvane::gtk {
namespace {

constexpr const char* INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this text, so the types here must match what property()
// returns and what on_method_call() unpacks. A property of a type other than string also needs its
// own branch in property().
constexpr const char* INTROSPECTION = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed once and kept for the life of the program, since the returned pointer belongs to the
// node. Index 0 holds as long as our interface comes first in the XML.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  return node->interfaces[0];
}

// An empty array has no element to take its type from, so the element type is spelled out. The
// result is a floating reference, which whoever receives it takes over.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Takes no item pointer, so a reply that arrives after the item is destroyed touches nothing of
// it. Either reply or error is set, and each is freed here.
void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) g_variant_unref(reply);
  if (!error) return;
  report(std::string("tray: the desktop's tray refused the icon: ") + error->message);
  g_error_free(error);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, ItemLooks looks, ItemActions actions)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), looks_(std::move(looks)), actions_(std::move(actions)) {}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, ItemLooks looks,
                                                                       ItemActions actions) {
  // Must come before the constructor, which takes a reference on the bus.
  if (!bus) return make_error("tray: no session bus");
  // Plain new, because std::make_unique cannot reach the private constructor. The object stays at
  // one address when the unique_ptr moves, so the raw pointers handed to GDBus below stay valid.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, std::move(looks), std::move(actions)));
  // No setter is given, as the XML declares each property read-only.
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  GError* error = nullptr;
  item->registration_ =
      g_dbus_connection_register_object(bus, ITEM_PATH, interface_info(), &vtable, item.get(), nullptr, &error);
  // An id of 0 means failure. The early return destroys the item with both ids still 0, so the
  // destructor only drops the bus reference.
  if (!item->registration_) {
    auto failure = make_error(std::string("tray: cannot export the icon: ") + error->message);
    g_error_free(error);
    return failure;
  }
  // With no watcher there is no tray to show the icon: nothing is said, and
  // the icon appears once a bar starts.
  item->watch_ = g_bus_watch_name_on_connection(bus, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                on_watcher_vanished, item.get(), nullptr);
  return item;
}

// Both callbacks hold a raw pointer to this item, so they are withdrawn before it goes. The bus
// reference is dropped last, because unregistering still uses it.
StatusNotifierItem::~StatusNotifierItem() {
  if (watch_) g_bus_unwatch_name(watch_);
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void StatusNotifierItem::set_title(const std::string& title) {
  if (looks_.title == title) return;  // each rebuild sets it; hosts re-read only a change
  // Stored before the signals go out, since hosts answer them by reading the property. The tooltip
  // shows the title too, hence two signals.
  looks_.title = title;
  emit("NewTitle");
  emit("NewToolTip");
}

void StatusNotifierItem::set_icon(const std::string& icon_name) {
  if (looks_.icon_name == icon_name) return;
  looks_.icon_name = icon_name;
  emit("NewIcon");
}

void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  // A null destination broadcasts to every listener on the bus.
  g_dbus_connection_emit_signal(bus_, nullptr, ITEM_PATH, INTERFACE, signal, parameters, nullptr);
}

// The path form names the item by its sender and object, so the watcher
// needs no well-known name of ours.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
  // Calls the unique owner name, so the request reaches the very watcher that appeared. The reply
  // goes to on_registered, and the watcher action below runs without waiting for it.
  g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", ITEM_PATH), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered,
                         nullptr);
  if (auto& watcher = static_cast<StatusNotifierItem*>(self)->actions_.watcher) watcher(true);
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  if (auto& watcher = static_cast<StatusNotifierItem*>(self)->actions_.watcher) watcher(false);
}

// A click's place is the host's to tell; Activate needs none. The scroll
// wheel and the middle button do nothing here.
void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer self) {
  auto& item = *static_cast<StatusNotifierItem*>(self);
  // A string_view makes the comparisons below compare text, not pointers.
  const std::string_view name = method;
  if (name == "Activate" && item.actions_.activate) {
    item.actions_.activate();
  } else if (name == "ContextMenu" && item.actions_.context_menu) {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    item.actions_.context_menu(x, y);
  }
  // Reached on every path, so Scroll or an action left empty still gets its reply and the caller
  // does not wait for a timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierItem::property(const char* name) const {
  const std::string_view wanted = name;
  if (wanted == "Category") return g_variant_new_string("ApplicationStatus");
  if (wanted == "Id") return g_variant_new_string(looks_.id.c_str());
  if (wanted == "Title") return g_variant_new_string(looks_.title.c_str());
  if (wanted == "Status") return g_variant_new_string("Active");
  if (wanted == "WindowId") return g_variant_new_int32(0);
  if (wanted == "IconThemePath") return g_variant_new_string(looks_.icon_theme_path.c_str());
  if (wanted == "IconName") return g_variant_new_string(looks_.icon_name.c_str());
  // The fields are icon name, pixmaps, title and body text. The @ passes in a ready-made array,
  // whose floating reference the tuple takes over.
  if (wanted == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", looks_.icon_name.c_str(), no_pixmaps(), looks_.title.c_str(), "");
  // A click asks for Activate, not the menu: the menu is the right button's.
  if (wanted == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (wanted == "Menu") return g_variant_new_object_path(MENU_PATH);
  // Catches the icon, overlay and attention pixmaps by their ending: "OverlayIconPixmap" gives an
  // empty array, while "OverlayIconName" falls through to the empty string.
  if (wanted.ends_with("Pixmap")) return no_pixmaps();
  return g_variant_new_string("");  // no overlay, attention icon or movie
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* name, GError**, gpointer self) {
  return static_cast<StatusNotifierItem*>(self)->property(name);
}

}  // namespace sorrelvane::gtk
