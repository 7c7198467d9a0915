#include "app/placement.h"

namespace sorrelvane {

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

}  // namespace sorrelvane
