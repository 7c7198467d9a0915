// The paste shortcut through zwp_virtual_keyboard_v1. The keyboard carries a
// whole keymap compiled by xkbcommon (not a reduced one with only the keys
// sent): clients map Ctrl+V to paste through the keymap's modifiers and
// symbols, so a partial one leaves them seeing a plain "v". Its keys are sent
// in the keymap's first group that has a Latin "v" (applications take Ctrl+V
// by that keysym): with "ru,us" in the "us" group; with no such group at all
// ("ru" alone) the keyboard carries "us" instead.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "platform/wayland/backend.h"
#include "platform/wayland/globals.h"
#include "platform/wayland/keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace sorrelvane::wayland {
namespace {

constexpr const char* TAG = "virtual keyboard: ";
// xkb key codes are evdev codes plus 8.
constexpr uint32_t XKB_EVDEV_OFFSET = 8;

Error failure(const std::string& what) { return make_error(TAG + what); }

struct XkbStateUnref {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// The keymap's text in a sealed-size memory file, as the protocol takes it.
Result<int> keymap_file(xkb_keymap* keymap, uint32_t& size) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return failure("cannot write the keymap");
  size = static_cast<uint32_t>(std::strlen(text) + 1);
  const int fd = memfd_create("sorrelvane-keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (!written) {
    if (fd >= 0) close(fd);
    return failure("cannot hand the keymap over");
  }
  return fd;
}

KeymapPtr compile_keymap(xkb_context* context, const xkb_rule_names* names) {
  return KeymapPtr(xkb_keymap_new_from_names(context, names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The user's layout (XKB_DEFAULT_RULES/MODEL/LAYOUT/VARIANT/OPTIONS, else
// xkbcommon's built-in "us") when one of its groups has a Latin "v"; else
// "us" alone.
Result<KeymapPtr> paste_keymap(xkb_context* context) {
  KeymapPtr users = compile_keymap(context, nullptr);
  if (!users) return failure("cannot compile the keymap of the layout");
  if (latin_group(users.get())) return users;
  const xkb_rule_names latin{.rules = nullptr, .model = nullptr, .layout = "us", .variant = "", .options = nullptr};
  KeymapPtr us = compile_keymap(context, &latin);
  if (!us || !latin_group(us.get())) return failure("no layout with a Latin \"v\" to paste with");
  return us;
}

class VirtualKeyboard final : public platform::KeyEvents {
 public:
  VirtualKeyboard(DisplayPtr display, SeatAndManager globals, zwp_virtual_keyboard_v1* keyboard,
                  KeymapPtr keymap, xkb_layout_index_t group)
      : display_(std::move(display)), globals_(globals), keyboard_(keyboard), keymap_(std::move(keymap)),
        group_(group), state_(xkb_state_new(keymap_.get())) {
    // Locked, so that every key and modifier update is announced in it.
    xkb_state_update_mask(state_.get(), 0, 0, 0, 0, 0, group_);
  }
  ~VirtualKeyboard() override {
    for (platform::KeyCode key : std::set<platform::KeyCode>(held_)) (void)release(key);
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    zwp_virtual_keyboard_manager_v1_destroy(static_cast<zwp_virtual_keyboard_manager_v1*>(globals_.manager));
    wl_seat_destroy(globals_.seat);
    wl_display_roundtrip(display_.get());
  }

  // A compositor may drop the first key of a new keyboard while it hands
  // the keymap to the focused client: a Shift tap takes that place.
  Result<void> settle() {
    const platform::KeyCode shift = shift_key();
    if (auto pressed = press(shift); !pressed) return pressed;
    return release(shift);
  }

  Result<void> press(platform::KeyCode key) override { return send(key, true); }
  Result<void> release(platform::KeyCode key) override { return send(key, false); }
  platform::KeyCode paste_modifier() const override { return key_for(keymap_.get(), XKB_KEY_Control_L, group_); }
  platform::KeyCode shift_key() const override { return key_for(keymap_.get(), XKB_KEY_Shift_L, group_); }
  platform::KeyCode insert_key() const override { return key_for(keymap_.get(), XKB_KEY_Insert, group_); }
  platform::KeyCode v_key() const override { return key_for(keymap_.get(), XKB_KEY_v, group_); }
  // Wayland shows a client no other device's keys, so the seat's keys
  // cannot be read here. The compositor's release binding runs once the
  // chord is let go, which keeps the usual case clear.
  bool other_keys_down() override { return false; }

 private:
  // The key, then the modifier state it leaves, as a physical keyboard's
  // compositor would announce them; a round trip so that each is in before
  // the next.
  Result<void> send(platform::KeyCode key, bool down) {
    if (key < XKB_EVDEV_OFFSET) return failure("no key " + std::to_string(key));
    xkb_state_update_key(state_.get(), key, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), key - XKB_EVDEV_OFFSET,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE));
    if (wl_display_roundtrip(display_.get()) < 0) return failure("the compositor closed the connection");
    if (down)
      held_.insert(key);
    else
      held_.erase(key);
    return {};
  }

  static uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  DisplayPtr display_;
  SeatAndManager globals_;
  zwp_virtual_keyboard_v1* keyboard_;
  KeymapPtr keymap_;
  xkb_layout_index_t group_;
  std::unique_ptr<xkb_state, XkbStateUnref> state_;
  std::set<platform::KeyCode> held_;
};

}  // namespace

Result<std::unique_ptr<platform::KeyEvents>> open_key_events() {
  auto display = connect_to_compositor(TAG);
  if (!display) return display.error();
  auto globals = bind_seat_and_manager(display.value().get(), &zwp_virtual_keyboard_manager_v1_interface, 1, TAG);
  if (!globals) return globals.error();
  auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(globals.value().manager);

  ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return failure("no xkb context");
  auto keymap = paste_keymap(context.get());
  if (!keymap) return keymap.error();
  const xkb_layout_index_t group = *latin_group(keymap.value().get());
  uint32_t size = 0;
  auto file = keymap_file(keymap.value().get(), size);
  if (!file) return file.error();

  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, globals.value().seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.value(), size);
  close(file.value());
  if (wl_display_roundtrip(display.value().get()) < 0) return failure("the compositor refused the keyboard");
  auto events = std::make_unique<VirtualKeyboard>(std::move(display).value(), globals.value(), keyboard,
                                                  std::move(keymap).value(), group);
  if (auto settled = events->settle(); !settled) return settled.error();
  return std::unique_ptr<platform::KeyEvents>(std::move(events));
}

}  // namespace sorrelvane::wayland
