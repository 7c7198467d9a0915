// The paste shortcut through the RemoteDesktop portal's keyboard, for
// compositors that offer no virtual keyboard to clients (KWin). A session
// costs a few round trips and loses its first key, so one serves the whole
// run.
#include <linux/input-event-codes.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "platform/portal/backend.h"
#include "platform/portal/link.h"
#include "platform/portal/shortcut_hold.h"
#include "platform/wayland/backend.h"

namespace sorrelvane::portal {
namespace {

constexpr const char* TAG = "remote desktop: ";
constexpr const char* CLIPBOARD_TAG = "clipboard portal: ";
constexpr const char* INTERFACE = "RemoteDesktop";
constexpr const char* CLIPBOARD = "Clipboard";
constexpr guint32 DEVICE_KEYBOARD = 1;
// Kept until the user takes the leave back in the desktop's settings.
constexpr guint32 PERSIST_UNTIL_REVOKED = 2;
// The compositor may drop the first key of a new session while it sets the
// session up: a Shift tap takes that place, and the pause lets it settle.
constexpr auto SETTLE_TIME = std::chrono::milliseconds(200);
// How long the first paste waits for the user to answer the desktop's dialog.
constexpr auto USER_ANSWER_TIME = std::chrono::seconds(120);

GVariant* options_with(const char* handle_token, const char* key = nullptr, GVariant* value = nullptr) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
  if (key) g_variant_builder_add(&options, "{sv}", key, value);
  return g_variant_builder_end(&options);
}

// The run's session; touched on the portal thread only. Its handle is empty
// until the first paste, and again after the portal ends the session.
struct Session {
  std::string handle;
  // Whether it asked for the clipboard (the Clipboard portal, GNOME), and
  // got it.
  bool asked_clipboard = false;
  bool clipboard = false;
};
Session keyboard_session;
// The user's no to the desktop's dialog, given back to the paste's later
// steps until remote_desktop_grant asks again; portal thread.
std::optional<Error> declined;

// What the clipboard wants of the next session, and the leave to paste kept
// from an earlier run; portal thread.
struct Leave {
  bool want_clipboard = false;
  std::string token;
  std::function<void(const std::string&)> keep;
};
Leave leave;

Result<void> send_key(portal::Link& link, const std::string& session, platform::KeyCode key, bool down) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  return link.call(INTERFACE, "NotifyKeyboardKeycode",
                   g_variant_new("(oa{sv}iu)", session.c_str(), &options, static_cast<gint32>(key), down ? 1u : 0u));
}

// SelectDevices' options: the keyboard, and where the clipboard is wanted
// (GNOME, which asks the user) the leave kept for next time, persist_mode 2.
GVariant* device_options(const char* handle_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(DEVICE_KEYBOARD));
  if (leave.want_clipboard) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(PERSIST_UNTIL_REVOKED));
    if (!leave.token.empty())
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(leave.token.c_str()));
  }
  return g_variant_builder_end(&options);
}

// A restore token is good for one session: the desktop gives a new one with
// each start, which replaces the kept one.
void keep_restore_token(GVariant* results) {
  const char* token = nullptr;
  if (!g_variant_lookup(results, "restore_token", "&s", &token) || leave.token == token) return;
  leave.token = token;
  if (leave.keep) leave.keep(leave.token);
}

// Portal thread. Asks for the clipboard in the session; must come before
// Start.
bool request_clipboard(portal::Link& link, const std::string& session) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  return static_cast<bool>(
      link.call(CLIPBOARD, "RequestClipboard", g_variant_new("(oa{sv})", session.c_str(), &options)));
}

// Portal thread. CreateSession, SelectDevices(keyboard), Start: no dialog
// for a program outside a sandbox on KDE; GNOME asks once ("Allow Remote
// Interaction") and its answer is kept.
Result<Session> start_keyboard_session(portal::Link& link) {
  const std::string session_token = link.token();
  auto created = link.request(INTERFACE, "CreateSession", [&](const char* handle_token) {
    return g_variant_new("(@a{sv})", options_with(handle_token, "session_handle_token",
                                                  g_variant_new_string(session_token.c_str())));
  });
  if (!created) return created.error();
  Session session{.handle = portal::session_handle_in(created.value().get())};
  if (session.handle.empty()) return make_error("the portal gave no session");
  auto selected = link.request(INTERFACE, "SelectDevices", [&](const char* handle_token) {
    return g_variant_new("(o@a{sv})", session.handle.c_str(), device_options(handle_token));
  });
  if (!selected) return selected.error();
  session.asked_clipboard = leave.want_clipboard;
  const bool clipboard_asked = leave.want_clipboard && request_clipboard(link, session.handle);
  // Without a kept leave GNOME shows its dialog now: the pill says what it
  // is while it is open. A kept one the user has since taken back shows it
  // too, so GNOME's answer is always waited for as long as a user takes.
  const bool may_ask = leave.want_clipboard;
  const bool asks = may_ask && leave.token.empty();
  if (asks) tell_about_dialog(DesktopDialog::RemoteInteractionAsked);
  auto started = link.request(
      INTERFACE, "Start",
      [&](const char* handle_token) {
        return g_variant_new("(os@a{sv})", session.handle.c_str(), "", options_with(handle_token));
      },
      may_ask ? USER_ANSWER_TIME : std::chrono::seconds(10));
  // Allowed, cancelled or waited for long enough: nothing waits for it now.
  if (asks) tell_about_dialog(DesktopDialog::Answered);
  if (!started && may_ask && started.error().kind != ErrorKind::Timeout) {
    declined = make_error("the desktop's \u201cRemote Desktop\u201d dialog was cancelled (" + started.error().message +
                          "); the next dictation asks again");
    link.close_session(session.handle);
    return *declined;
  }
  if (!started) return started.error();
  guint32 devices = 0;
  if (!g_variant_lookup(started.value().get(), "devices", "u", &devices) || !(devices & DEVICE_KEYBOARD)) {
    link.close_session(session.handle);
    return make_error("the desktop granted no keyboard");
  }
  gboolean clipboard_enabled = FALSE;
  session.clipboard = clipboard_asked &&
                      g_variant_lookup(started.value().get(), "clipboard_enabled", "b", &clipboard_enabled) &&
                      clipboard_enabled;
  keep_restore_token(started.value().get());
  (void)send_key(link, session.handle, KEY_LEFTSHIFT, true);
  (void)send_key(link, session.handle, KEY_LEFTSHIFT, false);
  std::this_thread::sleep_for(SETTLE_TIME);
  return session;
}

// Portal thread. The run's session, made when there is none, or made again
// once the clipboard is wanted in a session that did not ask for it.
Result<Session> keyboard_session_for_run(portal::Link& link) {
  if (!keyboard_session.handle.empty() && leave.want_clipboard && !keyboard_session.asked_clipboard) {
    link.close_session(keyboard_session.handle);
    keyboard_session = {};
  }
  if (!keyboard_session.handle.empty()) return keyboard_session;
  if (declined) return *declined;
  auto started = start_keyboard_session(link);
  if (started) keyboard_session = started.value();
  return started;
}

class PortalKeys final : public platform::KeyEvents {
 public:
  PortalKeys(portal::Link& link, platform::KeyCode v_key) : link_(link), v_key_(v_key) {}
  ~PortalKeys() override {
    for (platform::KeyCode key : std::set<platform::KeyCode>(held_)) (void)release(key);
  }

  Result<void> press(platform::KeyCode key) override { return send(key, true); }
  Result<void> release(platform::KeyCode key) override { return send(key, false); }
  platform::KeyCode paste_modifier() const override { return KEY_LEFTCTRL; }
  platform::KeyCode shift_key() const override { return KEY_LEFTSHIFT; }
  platform::KeyCode insert_key() const override { return KEY_INSERT; }
  platform::KeyCode v_key() const override { return v_key_; }
  // The portal shows a client no other device's keys: the dictation
  // shortcut's own edges are all it tells of the user's hand.
  bool other_keys_down() override { return shortcut_may_be_held(); }

 private:
  Result<void> send(platform::KeyCode key, bool down) {
    Result<void> sent = link_.call_and_wait([&]() -> Result<void> {
      auto session = keyboard_session_for_run(link_);
      if (!session) return session.error();
      auto sent_now = send_key(link_, session.value().handle, key, down);
      // The portal ended the session (the desktop closed it): the next
      // paste asks for a new one.
      if (!sent_now) keyboard_session = {};
      return sent_now;
    });
    if (!sent) return with_prefix(TAG, sent.error());
    if (down)
      held_.insert(key);
    else
      held_.erase(key);
    return {};
  }

  portal::Link& link_;
  platform::KeyCode v_key_;
  std::set<platform::KeyCode> held_;
};

// The clipboard as the Clipboard portal serves it in the keyboard's session:
// GNOME lets no client set the clipboard without the focus, but the portal
// may. Portal thread only, but for `reads`.
struct PortalSelection {
  bool subscribed = false;
  bool owned = false;
  std::string text;
  std::atomic<unsigned> reads = 0;
};
PortalSelection selection;

// The plain-text types offered and asked for, best first.
constexpr const char* TEXT_TYPES[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

bool is_text_type(const char* mime_type) {
  return std::ranges::any_of(TEXT_TYPES, [&](const char* type) { return g_strcmp0(type, mime_type) == 0; });
}

void write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
}

// Portal thread. Another application asks for our text: the portal hands us
// a file to write it into.
void serve_transfer(portal::Link& link, const char* mime_type, guint32 serial) {
  const std::string& session = keyboard_session.handle;
  const bool served = selection.owned && is_text_type(mime_type);
  if (served) {
    auto fd = link.call_for_fd(CLIPBOARD, "SelectionWrite", g_variant_new("(ou)", session.c_str(), serial));
    if (fd) {
      write_all(fd.value(), selection.text);
      close(fd.value());
      selection.reads++;
    }
  }
  (void)link.call(CLIPBOARD, "SelectionWriteDone", g_variant_new("(oub)", session.c_str(), serial, served));
}

void on_clipboard_signal(portal::Link& link, const char* name, GVariant* parameters) {
  const char* session = nullptr;
  if (g_strcmp0(name, "SelectionTransfer") == 0) {
    const char* mime_type = nullptr;
    guint32 serial = 0;
    g_variant_get(parameters, "(&o&su)", &session, &mime_type, &serial);
    if (keyboard_session.handle == session) serve_transfer(link, mime_type, serial);
  } else if (g_strcmp0(name, "SelectionOwnerChanged") == 0) {
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &session, &options);
    portal::Variant owned(options);
    gboolean ours = FALSE;
    if (keyboard_session.handle == session && g_variant_lookup(options, "session_is_owner", "b", &ours) && !ours)
      selection.owned = false;
  }
}

// Reads what another application offers, in the first text type; nothing
// after a second without it.
std::optional<std::string> read_offered_text(portal::Link& link) {
  auto fd = link.call_for_fd(CLIPBOARD, "SelectionRead",
                             g_variant_new("(os)", keyboard_session.handle.c_str(), TEXT_TYPES[0]));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  pollfd wait{.fd = fd.value(), .events = POLLIN, .revents = 0};
  ssize_t got = 0;
  while (poll(&wait, 1, 1000) > 0 && (got = read(fd.value(), buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(fd.value());
  if (got != 0) return std::nullopt;  // the owner never finished
  return text;
}

class PortalClipboard final : public platform::Clipboard {
 public:
  explicit PortalClipboard(portal::Link& link) : link_(link) {}

  std::optional<std::string> read_text() override {
    return link_.call_and_wait([&]() -> std::optional<std::string> {
      if (selection.owned) return selection.text;
      if (!keyboard_session_for_run(link_)) return std::nullopt;
      return read_offered_text(link_);
    });
  }

  Result<void> write_text(const std::string& text) override {
    auto written = link_.call_and_wait([&]() -> Result<void> {
      auto session = keyboard_session_for_run(link_);
      if (!session) return session.error();
      if (!session.value().clipboard) return make_error("the desktop gave no clipboard");
      selection.text = text;
      selection.reads = 0;
      selection.owned = true;
      GVariantBuilder types;
      g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
      for (const char* type : TEXT_TYPES) g_variant_builder_add(&types, "s", type);
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&types));
      auto set = link_.call(CLIPBOARD, "SetSelection", g_variant_new("(oa{sv})", session.value().handle.c_str(), &options));
      if (!set) selection.owned = false;
      return set;
    });
    if (!written) return with_prefix(CLIPBOARD_TAG, written.error());
    return {};
  }

  // Each transfer the portal asks for is one read.
  std::optional<unsigned> times_read() override { return selection.reads.load(); }

 private:
  portal::Link& link_;
};

}  // namespace

void remember_remote_desktop_leave(std::string token, std::function<void(const std::string&)> keep) {
  auto link = portal::Link::get(TAG);
  if (!link) return;
  link.value()->call_and_wait([&] {
    leave.token = std::move(token);
    leave.keep = std::move(keep);
  });
}

RemoteDesktopGrant remote_desktop_grant() {
  auto link = portal::Link::get(TAG);
  if (!link) return RemoteDesktopGrant::Nothing;
  return link.value()->call_and_wait([link = link.value()] {
    declined.reset();
    auto session = keyboard_session_for_run(*link);
    if (!session) return RemoteDesktopGrant::Nothing;
    return session.value().clipboard ? RemoteDesktopGrant::KeyboardAndClipboard : RemoteDesktopGrant::Keyboard;
  });
}

Result<std::unique_ptr<platform::Clipboard>> open_clipboard() {
  auto link = portal::Link::get(CLIPBOARD_TAG);
  if (!link) return link.error();
  link.value()->call_and_wait([link = link.value()] {
    leave.want_clipboard = true;
    if (selection.subscribed) return;
    selection.subscribed = true;
    link->subscribe(CLIPBOARD, [link](const char* name, GVariant* parameters) {
      on_clipboard_signal(*link, name, parameters);
    });
  });
  return std::unique_ptr<platform::Clipboard>(std::make_unique<PortalClipboard>(*link.value()));
}

Result<std::unique_ptr<platform::KeyEvents>> open_key_events() {
  auto link = portal::Link::get(TAG);
  if (!link) return link.error();
  auto session = link.value()->call_and_wait([&] { return keyboard_session_for_run(*link.value()); });
  if (!session) return with_prefix(TAG, session.error());
  // The compositor maps codes through its own layout: the code that gives
  // its Latin "v" (on Dvorak not V's place on a US keyboard); V's place when
  // its layout has none.
  const platform::KeyCode v_key = wayland::latin_v_code_of_seat().value_or(KEY_V);
  return std::unique_ptr<platform::KeyEvents>(std::make_unique<PortalKeys>(*link.value(), v_key));
}

void prepare_key_events() {
  auto link = portal::Link::get(TAG);
  if (!link) return;
  link.value()->post([link = link.value()] { (void)keyboard_session_for_run(*link); });
}

}  // namespace sorrelvane::portal
