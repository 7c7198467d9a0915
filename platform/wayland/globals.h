// A connection to the session's compositor, and the seat plus one manager
// global a facility needs from it.
#pragma once

#include <wayland-client.h>

#include <memory>

#include "common/result.h"

namespace sorrelvane::wayland {

struct DisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayCloser>;

struct SeatAndManager {
  wl_seat* seat = nullptr;
  void* manager = nullptr;
};

// The compositor WAYLAND_DISPLAY names. Errors carry `tag`.
Result<DisplayPtr> connect_to_compositor(const char* tag);

// Binds the first seat and the global of `manager` (at `version`; none when
// null) after one round trip; an error naming the interface when the
// compositor lacks it.
Result<SeatAndManager> bind_seat_and_manager(wl_display* display, const wl_interface* manager, uint32_t version,
                                             const char* tag);

}  // namespace sorrelvane::wayland
