/*
 * Works out the pill's corner from the monitor and window sizes; place_pill only moves the window,
 * while fit_pill sets height and corner together.
 */
#include "app/placement.h"

#include <algorithm>

namespace sorrelvane {

// A 360 by 76 window on a 1920 by 1080 monitor goes to x 780, y 940.
platform::PhysicalPosition pill_position(platform::PhysicalSize monitor, platform::PhysicalSize window) {
  // Integer division truncates toward zero, also for a negative difference.
  return {(monitor.width - window.width) / 2, monitor.height - window.height - PILL_BOTTOM_MARGIN};
}

void place_pill(platform::Window* pill) {
  if (!pill) return;
  auto monitor = pill->primary_monitor_size();
  if (!monitor || !monitor.value()) return;
  auto size = pill->size();
  auto window = size ? size.value() : PILL_FALLBACK_SIZE;
  (void)pill->move_to(pill_position(*monitor.value(), window));
}

void fit_pill(platform::Window* pill, int64_t logical_height) {
  if (!pill) return;
  // Physical = logical × scale, as the monitor and the window are measured.
  const int scale = std::max(1, pill->scale_factor());
  // Clamped before scaling, as both limits are logical: 500 becomes 320, and 640 physical pixels
  // at scale 2. The width read from the window is already physical.
  const auto height = static_cast<int32_t>(std::clamp<int64_t>(logical_height, PILL_FALLBACK_SIZE.height, PILL_MAX_HEIGHT));
  auto size = pill->size();
  const platform::PhysicalSize fitted{size ? size.value().width : PILL_FALLBACK_SIZE.width * scale, height * scale};
  auto monitor = pill->primary_monitor_size();
  if (!monitor || !monitor.value()) return;
  (void)pill->set_bounds(pill_position(*monitor.value(), fitted), fitted);
}

}  // namespace sorrelvane
