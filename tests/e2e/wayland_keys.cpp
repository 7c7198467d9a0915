// A keyboard on the compositor's seat, as a user's is: one device with an
// ordinary "us" keymap for as long as it runs, taking key names (xkb keysym
// names: "Down", "Return", "o") one a line on standard input, each pressed
// and released, then answered with "ok" on standard output:
//   wayland_keys
// wtype makes a device and a keymap of its own per run; with those, a GTK 3
// menu got Escape and did nothing (its key bindings seem to keep an earlier
// keymap's table), which no user's keyboard gives.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/wayland_seat.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

using sorrelvane::test::now_ms;

// The keymap as the compositor takes it: text in a file it can map.
bool upload_keymap(zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return false;
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("wayland-keys-keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (written) zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
  if (fd >= 0) close(fd);
  return written;
}

// The key that gives the keysym in the first group without modifiers.
std::optional<xkb_keycode_t> key_of(xkb_keymap* keymap, xkb_keysym_t wanted) {
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
    for (int i = 0; i < count; ++i)
      if (syms[i] == wanted) return key;
  }
  return std::nullopt;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "wayland_keys: no compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  const auto globals = sorrelvane::test::bind_seat_and<zwp_virtual_keyboard_manager_v1>(
      display, registry, zwp_virtual_keyboard_manager_v1_interface);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!globals.seat || !globals.manager || !keymap) {
    std::fprintf(stderr, "wayland_keys: no seat, no virtual keyboards or no keymap\n");
    return 1;
  }
  auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
  if (!upload_keymap(keyboard, keymap)) {
    std::fprintf(stderr, "wayland_keys: cannot hand over the keymap\n");
    return 1;
  }
  // A new device's first events may be dropped while the compositor sets it up.
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::cout << "ok" << std::endl;
  for (std::string name; std::getline(std::cin, name);) {
    const auto key = key_of(keymap, xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS));
    if (!key) {
      std::cout << "no key " << name << std::endl;
      continue;
    }
    for (auto state : {WL_KEYBOARD_KEY_STATE_PRESSED, WL_KEYBOARD_KEY_STATE_RELEASED}) {
      zwp_virtual_keyboard_v1_key(keyboard, now_ms(), *key - 8, state);  // evdev codes are xkb's less 8
      wl_display_roundtrip(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::cout << "ok" << std::endl;
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  zwp_virtual_keyboard_manager_v1_destroy(globals.manager);
  wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return 0;
}
