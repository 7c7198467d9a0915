#include "app/placement.h"

#include <algorithm>

namespace sorrelvane {
namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// The pill at its usual height, the one its spot is taken at.
PhysicalSize resting_size(platform::Window& pill) {
  const int scale = std::max(1, pill.scale_factor());
  auto size = pill.size();
  return {size ? size.value().width : PILL_FALLBACK_SIZE.width * scale, PILL_FALLBACK_SIZE.height * scale};
}

int32_t clamped(int32_t value, int32_t low, int32_t high) { return std::max(low, std::min(value, high)); }

// Top-left corner of a window of that size resting at the spot, or placed
// by default on the primary monitor.
std::optional<PhysicalPosition> position_for(platform::Window& pill, PhysicalSize window, PillSpot spot) {
  if (spot) return PhysicalPosition{spot->x, spot->y + resting_size(pill).height - window.height};
  auto monitor = pill.primary_monitor_size();
  if (!monitor || !monitor.value()) return std::nullopt;
  return pill_position(*monitor.value(), window);
}

bool holds(const Monitor& monitor, PhysicalPosition point) {
  return point.x >= monitor.origin.x && point.x < monitor.origin.x + monitor.size.width &&
         point.y >= monitor.origin.y && point.y < monitor.origin.y + monitor.size.height;
}

}  // namespace

PhysicalPosition pill_position(PhysicalSize monitor, PhysicalSize window) {
  // Integer division truncates toward zero, also for a negative difference.
  return {(monitor.width - window.width) / 2, monitor.height - window.height - PILL_BOTTOM_MARGIN};
}

PillSpot saved_pill_spot(platform::Window* pill, const PillPositions& saved) {
  if (!pill) return std::nullopt;
  auto monitors = pill->monitors();
  if (!monitors) return std::nullopt;
  const PhysicalSize size = resting_size(*pill);
  for (const Monitor& monitor : monitors.value()) {
    auto found = saved.find(monitor.name);
    if (found == saved.end()) continue;
    // A pill wider than its monitor keeps its left edge on it.
    const PhysicalPosition at = found->second;
    return PhysicalPosition{
        monitor.origin.x + clamped(at.x, 0, std::max(0, monitor.size.width - size.width)),
        monitor.origin.y + clamped(at.y, 0, std::max(0, monitor.size.height - size.height))};
  }
  return std::nullopt;
}

void place_pill(platform::Window* pill, PillSpot spot) {
  if (!pill) return;
  auto size = pill->size();
  auto position = position_for(*pill, size ? size.value() : PILL_FALLBACK_SIZE, spot);
  if (position) (void)pill->move_to(*position);
}

void fit_pill(platform::Window* pill, int64_t logical_height, PillSpot spot) {
  if (!pill) return;
  // Physical = logical × scale, as the monitor and the window are measured.
  const int scale = std::max(1, pill->scale_factor());
  const auto height = static_cast<int32_t>(std::clamp<int64_t>(logical_height, PILL_FALLBACK_SIZE.height, PILL_MAX_HEIGHT));
  const PhysicalSize fitted{resting_size(*pill).width, height * scale};
  auto position = position_for(*pill, fitted, spot);
  if (position) (void)pill->set_bounds(*position, fitted);
}

std::optional<MovedPill> moved_pill(platform::Window* pill) {
  if (!pill) return std::nullopt;
  auto position = pill->position();
  auto size = pill->size();
  auto monitors = pill->monitors();
  if (!position || !size || !monitors || monitors.value().empty()) return std::nullopt;
  // The spot is taken at the usual height: a window grown upwards rests lower.
  const PhysicalPosition spot{position.value().x,
                              position.value().y + size.value().height - resting_size(*pill).height};
  const PhysicalPosition centre{spot.x + size.value().width / 2, spot.y + resting_size(*pill).height / 2};
  auto on = std::ranges::find_if(monitors.value(), [&](const Monitor& monitor) { return holds(monitor, centre); });
  const Monitor& monitor = on != monitors.value().end() ? *on : monitors.value().front();
  return MovedPill{spot, monitor.name, {spot.x - monitor.origin.x, spot.y - monitor.origin.y}};
}

}  // namespace sorrelvane
