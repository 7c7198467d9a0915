// The paste shortcut through the RemoteDesktop portal's keyboard, for
// compositors that offer no virtual keyboard to clients (KWin). A session
// costs a few round trips and loses its first key, so one serves the whole
// run.
#include <linux/input-event-codes.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/portal/backend.h"
#include "platform/portal/link.h"
#include "platform/wayland/backend.h"

namespace sorrelvane::portal {
namespace {

constexpr const char* TAG = "remote desktop: ";
constexpr const char* INTERFACE = "RemoteDesktop";
constexpr guint32 DEVICE_KEYBOARD = 1;
// The compositor may drop the first key of a new session while it sets the
// session up: a Shift tap takes that place, and the pause lets it settle.
constexpr auto SETTLE_TIME = std::chrono::milliseconds(200);

GVariant* options_with(const char* handle_token, const char* key = nullptr, GVariant* value = nullptr) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
  if (key) g_variant_builder_add(&options, "{sv}", key, value);
  return g_variant_builder_end(&options);
}

// The session's handle; touched on the portal thread only. Empty until the
// first paste, and again after the portal ends the session.
std::string keyboard_session;

Result<void> send_key(portal::Link& link, const std::string& session, platform::KeyCode key, bool down) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  return link.call(INTERFACE, "NotifyKeyboardKeycode",
                   g_variant_new("(oa{sv}iu)", session.c_str(), &options, static_cast<gint32>(key), down ? 1u : 0u));
}

// Portal thread. CreateSession, SelectDevices(keyboard), Start: no dialog
// for a program outside a sandbox on KDE.
Result<std::string> start_keyboard_session(portal::Link& link) {
  const std::string session_token = link.token();
  auto created = link.request(INTERFACE, "CreateSession", [&](const char* handle_token) {
    return g_variant_new("(@a{sv})", options_with(handle_token, "session_handle_token",
                                                  g_variant_new_string(session_token.c_str())));
  });
  if (!created) return created.error();
  const std::string session = portal::session_handle_in(created.value().get());
  if (session.empty()) return make_error("the portal gave no session");
  auto selected = link.request(INTERFACE, "SelectDevices", [&](const char* handle_token) {
    return g_variant_new("(o@a{sv})", session.c_str(),
                         options_with(handle_token, "types", g_variant_new_uint32(DEVICE_KEYBOARD)));
  });
  if (!selected) return selected.error();
  auto started = link.request(INTERFACE, "Start", [&](const char* handle_token) {
    return g_variant_new("(os@a{sv})", session.c_str(), "", options_with(handle_token));
  });
  if (!started) return started.error();
  guint32 devices = 0;
  if (!g_variant_lookup(started.value().get(), "devices", "u", &devices) || !(devices & DEVICE_KEYBOARD)) {
    link.close_session(session);
    return make_error("the desktop granted no keyboard");
  }
  (void)send_key(link, session, KEY_LEFTSHIFT, true);
  (void)send_key(link, session, KEY_LEFTSHIFT, false);
  std::this_thread::sleep_for(SETTLE_TIME);
  return session;
}

// Portal thread. The run's session, made when there is none.
Result<std::string> keyboard_session_for_run(portal::Link& link) {
  if (!keyboard_session.empty()) return keyboard_session;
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
  // The portal shows a client no other device's keys.
  bool other_keys_down() override { return false; }

 private:
  Result<void> send(platform::KeyCode key, bool down) {
    Result<void> sent = link_.call_and_wait([&]() -> Result<void> {
      auto session = keyboard_session_for_run(link_);
      if (!session) return session.error();
      auto sent_now = send_key(link_, session.value(), key, down);
      // The portal ended the session (the desktop closed it): the next
      // paste asks for a new one.
      if (!sent_now) keyboard_session.clear();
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

}  // namespace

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
