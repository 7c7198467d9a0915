// Finding keys in an xkb keymap by the symbol they give.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>

namespace sorrelvane::wayland {

struct XkbContextUnref {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
using ContextPtr = std::unique_ptr<xkb_context, XkbContextUnref>;
struct XkbKeymapUnref {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;

// The first key whose first level gives `symbol` in `group`; 0 when none does.
// A key with fewer groups (Control, Shift) wraps the group around them, as
// xkb does by default.
xkb_keycode_t key_for(xkb_keymap* keymap, xkb_keysym_t symbol, xkb_layout_index_t group);

// The first group in which some key gives a Latin "v": where applications
// look for Ctrl+V.
std::optional<xkb_layout_index_t> latin_group(xkb_keymap* keymap);

}  // namespace sorrelvane::wayland
