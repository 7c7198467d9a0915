// The Wayland backend's facilities, chosen at start-up where the compositor
// offers data-control and the virtual keyboard (wlroots: sway, river, labwc,
// Hyprland; KWin offers data-control).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/result.h"
#include "platform/clipboard.h"
#include "platform/key_events.h"

namespace sorrelvane::wayland {

// The seat's clipboard through zwlr_data_control: set, served and read
// without a focused surface. One connection serves it for the rest of the
// run, so text set on it stays after the handle is dropped. Any thread.
// Errors carry the tag "clipboard: ".
Result<std::unique_ptr<platform::Clipboard>> open_clipboard();

// A virtual keyboard on the seat with the full keymap of the layout
// (XKB_DEFAULT_LAYOUT and friends, else "us"; "us" when none of its groups
// has a Latin "v"), its keys sent in the first group that has one, so that
// Ctrl+V means paste to every client. Any thread. Errors carry the tag "virtual keyboard: ".
Result<std::unique_ptr<platform::KeyEvents>> open_key_events();

// The evdev code of the key that gives a Latin "v" in the first group of the
// compositor's own keymap that has one, as it announces it to a keyboard of
// the seat ("." on Dvorak); nothing when no group has one, or the compositor
// cannot be asked. Any thread.
std::optional<uint32_t> latin_v_code_of_seat();

}  // namespace sorrelvane::wayland
