// The remote-control interface on the session bus, as GApplication does it:
// the running instance owns the application identifier as a bus name and
// serves an object at the identifier's path; a second start finds the name
// taken and calls the object instead.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/remote_control.h"

namespace sorrelvane::dbus {
namespace {

using platform::RemoteCommand;

struct Method {
  RemoteCommand command;
  const char* name;
};
constexpr Method METHODS[] = {{RemoteCommand::ShowPill, "ShowPill"},
                              {RemoteCommand::Press, "Press"},
                              {RemoteCommand::Release, "Release"},
                              {RemoteCommand::Toggle, "Toggle"},
                              {RemoteCommand::Cancel, "Cancel"}};

constexpr guint32 DBUS_NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER = 1;
constexpr int CALL_TIMEOUT_MS = 5000;

std::string object_path(const std::string& app_id) {
  std::string path = "/" + app_id;
  std::ranges::replace(path, '.', '/');
  return path;
}

std::string interface_name(const std::string& app_id) { return app_id + ".RemoteControl"; }

std::string introspection(const std::string& app_id) {
  std::string xml = "<node><interface name='" + interface_name(app_id) + "'>";
  for (const auto& method : METHODS) xml += std::string("<method name='") + method.name + "'/>";
  return xml + "</interface></node>";
}

Error error_from(GError* error) {
  // Nobody owns the name: the usual case, so it gets a plain message.
  const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  Error result = nobody ? make_error(platform::REMOTE_NOT_RUNNING, ErrorKind::Unavailable)
                        : make_error(std::string("remote: ") + error->message);
  g_error_free(error);
  return result;
}

Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return error_from(error);
  return bus;
}

// A method call answered from the bus daemon, synchronously.
Result<GVariant*> call(GDBusConnection* bus, const char* dest, const std::string& path, const std::string& interface,
                       const char* method, GVariant* parameters, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path.c_str(), interface.c_str(), method, parameters,
                                                reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr,
                                                &error);
  if (!reply) return error_from(error);
  return reply;
}

Result<guint32> bus_daemon_call(GDBusConnection* bus, const char* method, GVariant* parameters) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
                    G_VARIANT_TYPE("(u)"));
  if (!reply) return reply.error();
  guint32 value = 0;
  g_variant_get(reply.value(), "(u)", &value);
  g_variant_unref(reply.value());
  return value;
}

// A call as it arrived, waiting for its sender's credentials.
struct PendingCall {
  GDBusMessage* message;  // owned
  RemoteCommand command;
  std::optional<bool> from_this_user;  // unknown until the bus answers
};

// What the connection's worker thread and the UI thread share. Held by the
// filter and by every answer on its way, so it outlives the control.
struct Calls {
  Calls(GDBusConnection* bus, std::string path, std::string interface, bool own_bus)
      : bus(bus),
        ui(g_main_context_ref_thread_default()),
        path(std::move(path)),
        interface(std::move(interface)),
        own_bus(own_bus) {}
  ~Calls() {
    for (auto& call : queue) g_object_unref(call.message);
    g_main_context_unref(ui);
    g_object_unref(bus);
  }
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  GDBusConnection* bus;  // owned
  GMainContext* ui;      // where commands run: the context of the thread that made it
  std::string path;
  std::string interface;
  // The bus daemon runs as this user, and so admits no other user's
  // connections (unless its configuration says otherwise).
  const bool own_bus;
  std::mutex mutex;
  std::deque<PendingCall> queue;  // in arrival order
  // UI thread only.
  std::function<void(RemoteCommand)> handler;
  bool closed = false;
};

// An answer to a method call, unless it asked for none; a signal has none.
void reply(GDBusConnection* bus, GDBusMessage* call, const char* error_name, const char* text) {
  if (g_dbus_message_get_message_type(call) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED))
    return;
  GDBusMessage* answer = error_name ? g_dbus_message_new_method_error_literal(call, error_name, text)
                                    : g_dbus_message_new_method_reply(call);
  g_dbus_connection_send_message(bus, answer, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(answer);
}

// UI thread: obeys or refuses the calls whose senders are known, in arrival
// order; a call still waiting holds back the ones after it, so that a Press
// and its Release are never swapped.
void answer_known_calls(const std::shared_ptr<Calls>& calls) {
  for (;;) {
    PendingCall call;
    {
      std::lock_guard lock(calls->mutex);
      if (calls->queue.empty() || !calls->queue.front().from_this_user) return;
      call = calls->queue.front();
      calls->queue.pop_front();
    }
    if (!*call.from_this_user) {
      reply(calls->bus, call.message, "org.freedesktop.DBus.Error.AccessDenied",
            "only the user running Sorrelvane may control it");
    } else if (calls->closed || !calls->handler) {
      reply(calls->bus, call.message, "org.freedesktop.DBus.Error.Failed", "not ready yet");
    } else {
      calls->handler(call.command);
      reply(calls->bus, call.message, nullptr, nullptr);
    }
    g_object_unref(call.message);
  }
}

// Worker thread: the bus's answer about the sender of `message`. A sender
// that has left already (a plain `dbus-send` leaves as soon as its call is
// out) cannot be asked about any more: its call is obeyed when the bus is
// this user's own.
void on_sender_user(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::pair<std::shared_ptr<Calls>, GDBusMessage*>> job(
      static_cast<std::pair<std::shared_ptr<Calls>, GDBusMessage*>*>(data));
  auto& [calls, message] = *job;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  bool same_user = false;
  if (answer) {
    guint32 uid = 0;
    g_variant_get(answer, "(u)", &uid);
    g_variant_unref(answer);
    same_user = uid == ::getuid();
  } else {
    same_user = calls->own_bus && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    g_error_free(error);
  }
  {
    std::lock_guard lock(calls->mutex);
    for (auto& call : calls->queue)
      if (call.message == message) call.from_this_user = same_user;
  }
  g_main_context_invoke_full(
      calls->ui, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        answer_known_calls(*static_cast<std::shared_ptr<Calls>*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Calls>(calls), [](gpointer data) { delete static_cast<std::shared_ptr<Calls>*>(data); });
}

// A method call, or a signal sent to this process alone: `dbus-send` without
// --type=method_call, as a compositor binding runs it, sends a signal.
bool is_command(GDBusMessage* message) {
  switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_METHOD_CALL: return true;
    case G_DBUS_MESSAGE_TYPE_SIGNAL: return g_dbus_message_get_destination(message) != nullptr;
    default: return false;
  }
}

// Worker thread, as each message arrives. Any client of the session bus may
// call; only the user who runs the program is obeyed. The sender's user is
// asked for at once, while the sender is most likely still on the bus, and
// without blocking any thread.
GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto& calls = *static_cast<std::shared_ptr<Calls>*>(data);
  if (!incoming || !is_command(message) || g_strcmp0(g_dbus_message_get_path(message), calls->path.c_str()) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), calls->interface.c_str()) != 0)
    return message;
  const char* sender = g_dbus_message_get_sender(message);
  const char* name = g_dbus_message_get_member(message);
  const auto* method = std::ranges::find_if(METHODS, [&](const Method& m) { return g_strcmp0(name, m.name) == 0; });
  if (!sender || method == std::end(METHODS)) return message;  // the object answers
  {
    std::lock_guard lock(calls->mutex);
    calls->queue.push_back({message, method->command, std::nullopt});  // takes the filter's reference
  }
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixUser", g_variant_new("(s)", sender),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, on_sender_user,
                         new std::pair<std::shared_ptr<Calls>, GDBusMessage*>(calls, message));
  return nullptr;
}

class DBusRemoteControl final : public platform::RemoteControl {
 public:
  DBusRemoteControl(GDBusConnection* bus, const std::string& app_id, bool own_bus)
      : calls_(std::make_shared<Calls>(bus, object_path(app_id), interface_name(app_id), own_bus)) {
    info_ = g_dbus_node_info_new_for_xml(introspection(app_id).c_str(), nullptr);
    // The object answers introspection; its methods' calls are taken by the filter.
    static const GDBusInterfaceVTable VTABLE{on_method_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus, calls_->path.c_str(), info_->interfaces[0], &VTABLE,
                                                      nullptr, nullptr, nullptr);
    filter_ = g_dbus_connection_add_filter(bus, on_message, new std::shared_ptr<Calls>(calls_),
                                           [](gpointer data) { delete static_cast<std::shared_ptr<Calls>*>(data); });
  }
  ~DBusRemoteControl() override {
    calls_->closed = true;
    calls_->handler = nullptr;
    g_dbus_connection_remove_filter(calls_->bus, filter_);
    if (registration_) g_dbus_connection_unregister_object(calls_->bus, registration_);
    g_dbus_node_info_unref(info_);
  }

  bool registered() const { return registration_ != 0; }
  void set_handler(std::function<void(RemoteCommand)> handler) override { calls_->handler = std::move(handler); }

 private:
  // Reached only by the calls the filter lets through, which it cannot vouch for.
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                             GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "only the user running Sorrelvane may control it");
  }

  std::shared_ptr<Calls> calls_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint filter_ = 0;
};

}  // namespace
}  // namespace sorrelvane::dbus

namespace sorrelvane::platform {

Result<std::unique_ptr<RemoteControl>> claim_remote_control(const std::string& app_id) {
  auto bus = dbus::session_bus();
  if (!bus) return bus.error();
  // The object is there before the name: a caller that finds the name finds
  // the object.
  auto bus_user =
      dbus::bus_daemon_call(bus.value(), "GetConnectionUnixUser", g_variant_new("(s)", "org.freedesktop.DBus"));
  const bool own_bus = bus_user && bus_user.value() == ::getuid();
  auto control = std::make_unique<dbus::DBusRemoteControl>(bus.value(), app_id, own_bus);
  if (!control->registered()) return make_error("remote: cannot serve " + dbus::object_path(app_id));
  auto reply = dbus::bus_daemon_call(bus.value(), "RequestName",
                                     g_variant_new("(su)", app_id.c_str(), dbus::DBUS_NAME_FLAG_DO_NOT_QUEUE));
  if (!reply) return reply.error();
  if (reply.value() != dbus::DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return std::unique_ptr<RemoteControl>();
  return std::unique_ptr<RemoteControl>(std::move(control));
}

Result<void> send_remote_command(const std::string& app_id, RemoteCommand command) {
  auto bus = dbus::session_bus();
  if (!bus) return bus.error();
  const auto* method = std::ranges::find(dbus::METHODS, command, &dbus::Method::command);
  auto reply = dbus::call(bus.value(), app_id.c_str(), dbus::object_path(app_id), dbus::interface_name(app_id),
                          method->name, nullptr, nullptr);
  g_object_unref(bus.value());
  if (!reply) return reply.error();
  g_variant_unref(reply.value());
  return {};
}

}  // namespace sorrelvane::platform
