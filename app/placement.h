// Where the pill goes: where the user last dragged it on a monitor that is
// there, else centred horizontally near the bottom of the primary monitor;
// placed once at start-up, kept as the page changes its height.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings.h"
#include "platform/shell.h"

namespace sorrelvane {

// Physical pixels between the pill's bottom edge and the monitor's bottom.
inline constexpr int32_t PILL_BOTTOM_MARGIN = 64;
// Assumed, unscaled, when the window's size cannot be read.
inline constexpr platform::PhysicalSize PILL_FALLBACK_SIZE{360, 76};

// Top-left corner for a window on a monitor of the given full size, both in
// physical pixels. A window wider than the monitor gets a negative x.
platform::PhysicalPosition pill_position(platform::PhysicalSize monitor, platform::PhysicalSize window);

// The user's place for the pill: the top-left corner of the pill at its
// usual height, in move_to's coordinates. A taller window (a second line,
// the open tone list) grows upwards from it. Empty: the default place.
using PillSpot = std::optional<platform::PhysicalPosition>;

// The spot saved for the first monitor, the primary one first, that is
// there and has one; moved as little as needed to put the whole pill on
// that monitor. Empty without one, or when the monitors cannot be read.
PillSpot saved_pill_spot(platform::Window* pill, const PillPositions& saved);

// Moves the pill to its spot, or the default place; every failing step
// leaves it where it is. A null window is ignored.
void place_pill(platform::Window* pill, PillSpot spot = {});

// The tallest the page may make its window, in logical pixels: room for the
// pill and its open tone list, and no more.
inline constexpr int64_t PILL_MAX_HEIGHT = 320;

// Gives the pill the height its page needs (logical pixels, kept between the
// usual height and PILL_MAX_HEIGHT), growing upwards from its spot, or with
// the bottom margin and the centre of the default place. Without a monitor
// it leaves the window as it is.
void fit_pill(platform::Window* pill, int64_t logical_height, PillSpot spot = {});

// Where a pill the user has just moved now rests: its spot, and the monitor
// its centre is on with the spot relative to that monitor's corner (what
// the settings keep). Empty when the window or monitors cannot be read.
struct MovedPill {
  platform::PhysicalPosition spot;
  std::string monitor;
  platform::PhysicalPosition on_monitor;
  bool operator==(const MovedPill&) const = default;
};
std::optional<MovedPill> moved_pill(platform::Window* pill);

}  // namespace sorrelvane
