// The program's link to the desktop portal (org.freedesktop.portal.Desktop)
// on the session bus. Portal requests answer late, through a Request object's
// Response signal, so all portal traffic runs on one worker thread of its
// own that runs a GLib main context between jobs, which receives those
// signals; callers hand it work.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/worker.h"
#include "platform/portal/backend.h"

namespace sorrelvane::portal {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

inline constexpr const char* BUS_NAME = "org.freedesktop.portal.Desktop";
inline constexpr const char* OBJECT_PATH = "/org/freedesktop/portal/desktop";

class Link {
 public:
  // The one link of the process, made on first use and kept for the run.
  // Errors carry `tag`.
  static Result<Link*> get(const char* tag);

  // Runs fn on the portal thread and waits for it; on that thread it runs
  // fn directly.
  template <class F>
  auto call_and_wait(F fn) {
    return worker_->call_and_wait(std::move(fn));
  }
  // Queues fn for the portal thread; never blocks.
  void post(std::function<void()> fn) { worker_->post(std::move(fn)); }

  // Portal thread only. Calls `method` of "org.freedesktop.portal.<interface>"
  // and waits for its Request's answer. `parameters` receives the
  // handle_token to put in the call's options. The answer's results (a{sv})
  // when the portal granted the request; an error naming the method when it
  // refused, the user cancelled or nothing answered in time.
  // Without a dialog the portals answer within a second even on a busy
  // machine; one that waits longer is waiting on the user, and `limit` says
  // how long a request that may show a dialog waits for them.
  Result<Variant> request(const char* interface, const char* method,
                          const std::function<GVariant*(const char* handle_token)>& parameters,
                          std::chrono::seconds limit = std::chrono::seconds(10));

  // Portal thread only. The same without waiting: `done` runs on the portal
  // thread once the portal answers, however late (a dialog may be open).
  void request_then(const char* interface, const char* method,
                    const std::function<GVariant*(const char* handle_token)>& parameters,
                    std::function<void(Result<Variant>)> done);

  // Portal thread only. A plain method call, for methods that answer at once.
  Result<void> call(const char* interface, const char* method, GVariant* parameters);

  // Portal thread only. A method call that answers with one file
  // descriptor, (h): the caller owns and closes it.
  Result<int> call_for_fd(const char* interface, const char* method, GVariant* parameters);

  // Portal thread only. Calls `on_signal(name, parameters)` on the portal
  // thread for each signal of the interface.
  void subscribe(const char* interface, std::function<void(const char*, GVariant*)> on_signal);

  // Portal thread only. Closes a session the portal gave, and waits until
  // it is gone.
  void close_session(const std::string& session_handle);

  // Portal thread only. Runs fn on the portal thread once `delay` has
  // passed, unless the link goes first.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);

  // A fresh token for handle_token and session_handle_token.
  std::string token();

  // "org.freedesktop.portal.<interface>".
  static std::string interface_name(const char* interface);

  explicit Link(GDBusConnection* bus);
  // Stops and joins the portal thread once its jobs have run.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

 private:
  GDBusConnection* bus_;
  GMainContext* context_;
  std::string request_prefix_;
  unsigned next_token_ = 0;           // portal thread
  std::vector<guint> subscriptions_;  // portal thread
  // Last: joined before the members above go.
  std::optional<Worker> worker_;
};

// Portal thread only. Tells the watcher of watch_desktop_dialogs, or keeps
// an open dialog for the watcher to come.
void tell_about_dialog(DesktopDialog dialog);

// The "session_handle" of a CreateSession answer; empty when missing. The
// portal gives it as a string though it is an object path.
std::string session_handle_in(GVariant* results);

}  // namespace sorrelvane::portal
