/*
 * Looks up keys by symbol in a compiled keymap, and applies that to the keymap the seat's own
 * keyboard announces. For the seat it opens a short-lived connection, lets the listener compile
 * the announced text during one round trip, then searches the result. Failures along the way end
 * in an empty optional.
 */
#include "platform/wayland/keymap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/wayland/backend.h"
#include "platform/wayland/globals.h"

namespace sorrelvane::wayland {
namespace {

// xkb key codes are evdev codes plus 8.
constexpr uint32_t XKB_EVDEV_OFFSET = 8;

// The keymap the compositor announces on a keyboard of the seat.
struct AnnouncedKeymap {
  ContextPtr context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  KeymapPtr keymap;
};

void on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto* announced = static_cast<AnnouncedKeymap*>(data);
  // An unknown format or a missing context takes the same way out as a failed mapping, after the
  // descriptor, which is ours, has been closed. A mapping outlives its descriptor.
  void* text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && announced->context
                   ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                   : MAP_FAILED;
  close(fd);
  if (text == MAP_FAILED) return;
  // The size counts the text's terminating null, which the parser must not see; strnlen stops
  // there, or at the size if there is none. Text that does not compile leaves the keymap null.
  announced->keymap.reset(xkb_keymap_new_from_buffer(announced->context.get(), static_cast<const char*>(text),
                                                     ::strnlen(static_cast<const char*>(text), size),
                                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  munmap(text, size);
}
void on_enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void on_modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

}  // namespace

xkb_keycode_t key_for(xkb_keymap* keymap, xkb_keysym_t symbol, xkb_layout_index_t group) {
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, key);
    // Keys without symbols have no groups, and the modulo below would divide by zero.
    if (groups == 0) continue;
    const xkb_keysym_t* symbols = nullptr;
    // Group 1 on a key with a single group gives 1 % 1 = 0, its only one. Level 0 is the unshifted
    // one.
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, group % groups, 0, &symbols);
    for (int i = 0; i < count; ++i)
      if (symbols[i] == symbol) return key;
  }
  return 0;
}

std::optional<xkb_layout_index_t> latin_group(xkb_keymap* keymap) {
  for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts(keymap); ++group)
    if (key_for(keymap, XKB_KEY_v, group)) return group;
  return std::nullopt;
}

std::optional<uint32_t> latin_v_code_of_seat() {
  constexpr const char* TAG = "keymap: ";
  auto display = connect_to_compositor(TAG);
  if (!display) return std::nullopt;
  auto seat = bind_seat_and_manager(display.value().get(), nullptr, 0, TAG);
  if (!seat) return std::nullopt;
  // The null entry is repeat_info, sent from version 4 on; the seat is bound at version 1.
  static const wl_keyboard_listener LISTENER{on_keymap, on_enter, on_leave, on_key, on_modifiers, nullptr};
  AnnouncedKeymap announced;
  wl_keyboard* keyboard = wl_seat_get_keyboard(seat.value().seat);
  wl_keyboard_add_listener(keyboard, &LISTENER, &announced);
  wl_display_roundtrip(display.value().get());
  wl_keyboard_destroy(keyboard);
  wl_seat_destroy(seat.value().seat);
  // Still null when no keymap came or it did not compile.
  if (!announced.keymap) return std::nullopt;
  const auto group = latin_group(announced.keymap.get());
  if (!group) return std::nullopt;
  // Not 0 here, since latin_group found the key by the same search. On a "us" layout: 55 - 8 = 47.
  return key_for(announced.keymap.get(), XKB_KEY_v, *group) - XKB_EVDEV_OFFSET;
}

}  // namespace sorrelvane::wayland
