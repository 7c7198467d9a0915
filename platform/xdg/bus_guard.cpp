#include "platform/xdg/bus_guard.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>

namespace sorrelvane::dbus {
namespace {

// Long enough for a bus under load, short enough that a stalled bus daemon
// holds up no caller for long; a sender it cannot vouch for is refused.
constexpr int LOOKUP_TIMEOUT_MS = 1000;
// Unique names are never reused on a bus; the cache is cleared when full so
// that a flood of short-lived callers cannot grow it without end.
constexpr size_t MAX_KNOWN_SENDERS = 1024;

struct Guard {
  ~Guard() {
    if (!lookups) return;
    dbus_connection_close(lookups);
    dbus_connection_unref(lookups);
  }
  std::string bus_address;
  std::string path_prefix;
  std::mutex mutex;
  DBusConnection* lookups = nullptr;  // libdbus: blocking calls that GDBus's shared worker cannot make
  std::map<std::string, bool> same_user;
};

bool under(const char* path, const std::string& prefix) {
  if (!path) return false;
  const std::string_view text(path);
  return text == prefix || (text.starts_with(prefix) && (prefix.ends_with('/') || text[prefix.size()] == '/'));
}

DBusConnection* open_lookup_connection(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (connection && !dbus_bus_register(connection, &error)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
  }
  dbus_error_free(&error);
  // libdbus would end the whole process when the bus goes away.
  if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return connection;
}

// The bus's word on the sender's user; nothing when it cannot give it.
std::optional<dbus_uint32_t> sender_user(DBusConnection* lookups, const char* sender) {
  DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                   "GetConnectionUnixUser");
  if (!call) return std::nullopt;
  std::optional<dbus_uint32_t> uid;
  DBusError error;
  dbus_error_init(&error);
  if (dbus_message_append_args(call, DBUS_TYPE_STRING, &sender, DBUS_TYPE_INVALID)) {
    if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(lookups, call, LOOKUP_TIMEOUT_MS, &error)) {
      dbus_uint32_t value = 0;
      if (dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID)) uid = value;
      dbus_message_unref(reply);
    }
  }
  dbus_error_free(&error);
  dbus_message_unref(call);
  return uid;
}

bool from_this_user(Guard& guard, const char* sender) {
  std::lock_guard lock(guard.mutex);
  if (auto known = guard.same_user.find(sender); known != guard.same_user.end()) return known->second;
  if (!guard.lookups) guard.lookups = open_lookup_connection(guard.bus_address);
  if (!guard.lookups) return false;
  const auto uid = sender_user(guard.lookups, sender);
  const bool same = uid && *uid == ::getuid();
  if (guard.same_user.size() >= MAX_KNOWN_SENDERS) guard.same_user.clear();
  // A sender that has left may not be asked about again; nothing to keep.
  if (uid) guard.same_user.emplace(sender, same);
  return same;
}

void refuse(GDBusConnection* bus, GDBusMessage* call) {
  if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) return;
  GDBusMessage* answer = g_dbus_message_new_method_error_literal(
      call, "org.freedesktop.DBus.Error.AccessDenied", "only the user running Sorrelvane may use this object");
  g_dbus_connection_send_message(bus, answer, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(answer);
}

// GDBus's worker thread, as each message arrives, before any object sees it.
GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      !under(g_dbus_message_get_path(message), guard.path_prefix))
    return message;
  const char* sender = g_dbus_message_get_sender(message);
  if (sender && from_this_user(guard, sender)) return message;
  refuse(bus, message);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

void refuse_other_users(GDBusConnection* bus, const std::string& bus_address, const std::string& path_prefix) {
  g_dbus_connection_add_filter(bus, on_message, new Guard{bus_address, path_prefix, {}, nullptr, {}},
                               [](gpointer data) { delete static_cast<Guard*>(data); });
}

}  // namespace sorrelvane::dbus
