#include "platform/portal/link.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "common/diagnostics.h"

namespace sorrelvane::portal {
namespace {

constexpr int CALL_TIMEOUT_MS = 5000;

// Response codes of org.freedesktop.portal.Request.
constexpr guint32 RESPONSE_CANCELLED = 1;

Error error_from(GError* error) {
  Error result = make_error(error->message);
  g_error_free(error);
  return result;
}

// Portal requests live at .../request/SENDER/TOKEN, SENDER being the unique
// bus name without its colon and with its dots turned into underscores.
std::string request_prefix(GDBusConnection* bus) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  std::ranges::replace(sender, '.', '_');
  return std::string(OBJECT_PATH) + "/request/" + sender + "/";
}

// The state one answer lands in, shared by the signal and the waiter.
struct Answer {
  std::optional<Result<Variant>> result;
};

// A program started outside a sandbox or a systemd app scope has no app id
// for the portal, and GNOME's shortcuts refuse such a caller. The host
// registry names it, for this connection, before any other portal call; the
// portal checks the id against an installed .desktop file. Portals older than
// 1.19 have no registry and need none. Plasma binds the shortcuts of a caller
// without an id at once, but sends one with an id to System Settings to
// confirm them, so the id is given where the desktop needs it only.
bool desktop_needs_app_id() {
  const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  gchar** names = g_strsplit(desktops, ":", -1);
  const bool gnome = g_strv_contains(names, "GNOME");
  g_strfreev(names);
  return gnome;
}

void register_app_id(GDBusConnection* bus) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, BUS_NAME, OBJECT_PATH, "org.freedesktop.host.portal.Registry",
                                                "Register", g_variant_new("(sa{sv})", SORRELVANE_APP_ID, &options),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  const bool no_registry = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
  if (!no_registry)
    report(std::string("portal: the desktop would not register ") + SORRELVANE_APP_ID + " (" + error->message +
           "); is " + SORRELVANE_APP_ID + ".desktop installed?");
  g_error_free(error);
}

}  // namespace

Link::Link(GDBusConnection* bus)
    : bus_(bus), context_(g_main_context_new()), request_prefix_(request_prefix(bus)) {
  // GLib wakes the context when posted to, and the signals subscribed on the
  // thread are dispatched there as it waits.
  worker_.emplace("sv-portal", WorkerIdle{.wait = [this] { g_main_context_iteration(context_, TRUE); },
                                          .wake = [this] { g_main_context_wakeup(context_); }});
  worker_->post([this] { g_main_context_push_thread_default(context_); });
}

Link::~Link() {
  worker_->post([this] {
    for (guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, subscription);
    // GDBus frees each handler from this context once it is unsubscribed.
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    g_main_context_pop_thread_default(context_);
  });
  worker_.reset();
  g_main_context_unref(context_);
  g_object_unref(bus_);
}

Result<Link*> Link::get(const char* tag) {
  // The one link of the process; its thread is joined as the process ends
  // normally.
  static std::mutex made;
  static std::unique_ptr<Link> link;
  std::lock_guard lock(made);
  if (link) return link.get();
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return with_prefix(tag, error_from(error));
  if (desktop_needs_app_id()) register_app_id(bus);
  link = std::make_unique<Link>(bus);
  return link.get();
}

std::string Link::token() { return "sorrelvane" + std::to_string(++next_token_); }

std::string Link::interface_name(const char* interface) {
  return std::string("org.freedesktop.portal.") + interface;
}

void Link::request_then(const char* interface, const char* method,
                        const std::function<GVariant*(const char* handle_token)>& parameters,
                        std::function<void(Result<Variant>)> done) {
  const std::string handle_token = token();
  struct Pending {
    GDBusConnection* bus;
    guint subscription = 0;
    std::string method;
    std::function<void(Result<Variant>)> done;
  };
  auto* pending = new Pending{bus_, 0, method, std::move(done)};
  // Subscribed before the call, so that no answer can come first.
  pending->subscription = g_dbus_connection_signal_subscribe(
      bus_, BUS_NAME, "org.freedesktop.portal.Request", "Response", (request_prefix_ + handle_token).c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        Variant owned(results);
        const std::string refusal = pending->method + (code == RESPONSE_CANCELLED ? " was cancelled" : " was refused");
        auto done = std::move(pending->done);
        // This frees `pending`.
        g_dbus_connection_signal_unsubscribe(pending->bus, pending->subscription);
        if (code == 0)
          done(std::move(owned));
        else
          done(make_error(refusal));
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });

  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, BUS_NAME, OBJECT_PATH, interface_name(interface).c_str(), method,
                                                parameters(handle_token.c_str()), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  auto failed = std::move(pending->done);
  g_dbus_connection_signal_unsubscribe(bus_, pending->subscription);
  failed(with_prefix(std::string(method) + ": ", error_from(error)));
}

Result<Variant> Link::request(const char* interface, const char* method,
                              const std::function<GVariant*(const char* handle_token)>& parameters,
                              std::chrono::seconds limit) {
  auto answer = std::make_shared<Answer>();
  request_then(interface, method, parameters, [answer](Result<Variant> result) { answer->result = std::move(result); });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  GSource* tick = g_timeout_source_new(50);  // wakes the wait below to look at the clock
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context_);
  while (!answer->result && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context_, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  if (!answer->result) return make_error(std::string(method) + " got no answer", ErrorKind::Timeout);
  return std::move(*answer->result);
}

Result<void> Link::call(const char* interface, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, BUS_NAME, OBJECT_PATH, interface_name(interface).c_str(), method,
                                                parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                                                &error);
  if (!reply) return with_prefix(std::string(method) + ": ", error_from(error));
  g_variant_unref(reply);
  return {};
}

Result<int> Link::call_for_fd(const char* interface, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, BUS_NAME, OBJECT_PATH, interface_name(interface).c_str(), method, parameters, G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &fds, nullptr, &error);
  if (!reply) return with_prefix(std::string(method) + ": ", error_from(error));
  gint32 index = 0;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) return make_error(std::string(method) + ": the portal sent no file");
  return fd;
}

void Link::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  using Job = std::function<void()>;
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(fn)), [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void Link::subscribe(const char* interface, std::function<void(const char*, GVariant*)> on_signal) {
  using Handler = std::function<void(const char*, GVariant*)>;
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_, BUS_NAME, interface_name(interface).c_str(), nullptr, OBJECT_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
         gpointer data) { (*static_cast<Handler*>(data))(name, parameters); },
      new Handler(std::move(on_signal)), [](gpointer data) { delete static_cast<Handler*>(data); }));
}

void Link::close_session(const std::string& session_handle) {
  GVariant* reply = g_dbus_connection_call_sync(bus_, BUS_NAME, session_handle.c_str(), "org.freedesktop.portal.Session",
                                                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                                                nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

namespace {

// Who hears of the desktop's dialogs, and a dialog told before anyone
// listened; portal thread.
struct DialogWatch {
  std::function<void(DesktopDialog)> tell;
  std::optional<DesktopDialog> untold;
};
DialogWatch dialog_watch;

}  // namespace

void tell_about_dialog(DesktopDialog dialog) {
  if (dialog_watch.tell)
    dialog_watch.tell(dialog);
  else if (dialog == DesktopDialog::Answered)
    dialog_watch.untold.reset();
  else
    dialog_watch.untold = dialog;
}

void watch_desktop_dialogs(std::function<void(DesktopDialog)> tell) {
  auto link = Link::get("portal: ");
  if (!link) return;
  link.value()->post([tell = std::move(tell)]() mutable {
    dialog_watch.tell = std::move(tell);
    if (dialog_watch.untold) dialog_watch.tell(*std::exchange(dialog_watch.untold, std::nullopt));
  });
}

std::string session_handle_in(GVariant* results) {
  Variant handle(g_variant_lookup_value(results, "session_handle", nullptr));
  if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return "";
  return g_variant_get_string(handle.get(), nullptr);
}

}  // namespace sorrelvane::portal
