// Where the pill goes: centred horizontally near the bottom of the primary
// monitor, placed once at start-up.
#pragma once

#include <cstdint>

#include "platform/shell.h"

namespace sorrelvane {

// Physical pixels between the pill's bottom edge and the monitor's bottom.
inline constexpr int32_t PILL_BOTTOM_MARGIN = 64;
// Assumed, unscaled, when the window's size cannot be read.
inline constexpr platform::PhysicalSize PILL_FALLBACK_SIZE{360, 76};

// Top-left corner for a window on a monitor of the given full size, both in
// physical pixels. A window wider than the monitor gets a negative x.
platform::PhysicalPosition pill_position(platform::PhysicalSize monitor, platform::PhysicalSize window);

// Moves the pill; every failing step leaves it where it is. A null window is
// ignored.
void place_pill(platform::Window* pill);

// The tallest the page may make its window, in logical pixels: room for the
// pill and its open tone list, and no more.
inline constexpr int64_t PILL_MAX_HEIGHT = 320;

// Gives the pill the height its page needs (logical pixels, kept between the
// usual height and PILL_MAX_HEIGHT), with the bottom margin and the centre
// of place_pill. Without a monitor it leaves the window as it is.
void fit_pill(platform::Window* pill, int64_t logical_height);

}  // namespace sorrelvane
