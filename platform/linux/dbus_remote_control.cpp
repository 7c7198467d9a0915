// The remote-control interface on the session bus, as GApplication does it:
// the running instance owns the application identifier as a bus name and
// serves an object at the identifier's path; a second start finds the name
// taken and calls the object instead.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/remote_control.h"

namespace sorrelvane::dbus {
namespace {

using platform::RemoteCommand;

// One row ties a command to its name on the bus. The introspection XML, the dispatch in
// on_method_call and send_remote_command all read METHODS, so a new command needs a row there to
// be served and sent.
struct Method {
  RemoteCommand command;
  const char* name;
};
constexpr Method METHODS[] = {{RemoteCommand::ShowPill, "ShowPill"},
                              {RemoteCommand::Press, "Press"},
                              {RemoteCommand::Release, "Release"},
                              {RemoteCommand::Toggle, "Toggle"}};

// Without this flag a second instance would wait in the bus daemon's queue and could become the
// owner later; with it the request is refused at once.
constexpr guint32 DBUS_NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER = 1;
// Bounds how long each synchronous call blocks its thread: five seconds, for the bus daemon as
// well as for the running instance.
constexpr int CALL_TIMEOUT_MS = 5000;

// "org.example.App" becomes "/org/example/App". Server and sender both derive the path here, so
// they agree without exchanging it.
std::string object_path(const std::string& app_id) {
  std::string path = "/" + app_id;
  std::ranges::replace(path, '.', '/');
  return path;
}

std::string interface_name(const std::string& app_id) { return app_id + ".RemoteControl"; }

// The methods are declared without arguments or results, which matches the null parameters sent
// and the empty reply returned.
std::string introspection(const std::string& app_id) {
  std::string xml = "<node><interface name='" + interface_name(app_id) + "'>";
  for (const auto& method : METHODS) xml += std::string("<method name='") + method.name + "'/>";
  return xml + "</interface></node>";
}

// Takes ownership of error. The result is built before the free because the message text belongs
// to the GError.
Error error_from(GError* error) {
  // Nobody owns the name: the usual case, so it gets a plain message.
  const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  Error result = nobody ? make_error(platform::REMOTE_NOT_RUNNING, ErrorKind::Unavailable)
                        : make_error(std::string("remote: ") + error->message);
  g_error_free(error);
  return result;
}

// On success the caller owns one reference to the shared connection and must release it.
Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return error_from(error);
  return bus;
}

// A method call answered from the bus daemon, synchronously.
Result<GVariant*> call(GDBusConnection* bus, const char* dest, const std::string& path, const std::string& interface,
                       const char* method, GVariant* parameters, const GVariantType* reply_type) {
  // A floating parameters value is consumed by the call, while the reply belongs to the caller.
  // NO_AUTO_START keeps the daemon from launching a service for an unowned name, so that case
  // comes back as an error for error_from to recognise.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path.c_str(), interface.c_str(), method, parameters,
                                                reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr,
                                                &error);
  if (!reply) return error_from(error);
  return reply;
}

Result<guint32> bus_daemon_call(GDBusConnection* bus, const char* method, GVariant* parameters) {
  // Requiring "(u)" turns a reply of another shape into an error, so the g_variant_get below can
  // rely on a single unsigned number.
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
                    G_VARIANT_TYPE("(u)"));
  if (!reply) return reply.error();
  guint32 value = 0;
  g_variant_get(reply.value(), "(u)", &value);
  g_variant_unref(reply.value());
  return value;
}

class DBusRemoteControl final : public platform::RemoteControl {
 public:
  // Takes over the caller's reference to bus, which the destructor releases.
  DBusRemoteControl(GDBusConnection* bus, const std::string& app_id) : bus_(bus) {
    info_ = g_dbus_node_info_new_for_xml(introspection(app_id).c_str(), nullptr);
    static const GDBusInterfaceVTable VTABLE{on_method_call, nullptr, nullptr, {}};
    // GDBus keeps this as a raw pointer for on_method_call, so the object must stay at one address
    // while registered. An id of 0 means the registration failed, which registered() reports.
    registration_ = g_dbus_connection_register_object(bus_, object_path(app_id).c_str(), info_->interfaces[0], &VTABLE,
                                                      this, nullptr, nullptr);
  }
  ~DBusRemoteControl() override {
    // Unregistering needs the connection, so it comes before bus_ is released.
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }

  bool registered() const { return registration_ != 0; }
  void set_handler(std::function<void(RemoteCommand)> handler) override { handler_ = std::move(handler); }

 private:
  // Any client of the session bus may call; only the user who runs the
  // program is obeyed.
  bool from_this_user(const char* sender) {
    // The daemon is asked for the uid behind the sender's bus name, so the answer does not come
    // from the caller. A failed lookup counts as a refusal.
    auto uid = bus_daemon_call(bus_, "GetConnectionUnixUser", g_variant_new("(s)", sender));
    return uid && uid.value() == ::getuid();
  }

  // Each path must answer the invocation exactly once, since answering consumes it and a caller
  // without an answer waits until its timeout.
  static void on_method_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DBusRemoteControl*>(data);
    if (!self->from_this_user(sender)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only the user running Sorrelvane may control it");
      return;
    }
    // The object is served from construction on, so a call can arrive before set_handler.
    if (!self->handler_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not ready yet");
      return;
    }
    for (const auto& known : METHODS) {
      if (g_strcmp0(method, known.name) != 0) continue;
      // The handler runs before the answer goes out, so the sender stays blocked until it returns.
      // A null value is the empty result.
      self->handler_(known.command);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  std::function<void(RemoteCommand)> handler_;
};

}  // namespace
}  // namespace sorrelvane::dbus

namespace sorrelvane::platform {

// Three outcomes: an error, a control that owns the name, or success holding a null pointer when
// the name was not obtained. On every early return after construction, control's destructor
// withdraws the object and releases the connection.
Result<std::unique_ptr<RemoteControl>> claim_remote_control(const std::string& app_id) {
  auto bus = dbus::session_bus();
  if (!bus) return bus.error();
  // The object is there before the name: a caller that finds the name finds
  // the object.
  auto control = std::make_unique<dbus::DBusRemoteControl>(bus.value(), app_id);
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
  // Released before the check so that success and failure both drop the reference; the reply is
  // held separately and stays valid.
  g_object_unref(bus.value());
  if (!reply) return reply.error();
  g_variant_unref(reply.value());
  return {};
}

}  // namespace sorrelvane::platform
