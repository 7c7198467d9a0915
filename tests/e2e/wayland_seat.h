// What the test tools that act as a user's device (wayland_click,
// wayland_keys) need from the compositor: its seat and the manager that makes
// that kind of virtual device.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace sorrelvane::test {

template <typename Manager>
struct SeatAnd {
  wl_seat* seat = nullptr;
  Manager* manager = nullptr;
  const wl_interface* manager_interface = nullptr;
};

// Both bound after one round trip; either is null where the compositor has none.
template <typename Manager>
SeatAnd<Manager> bind_seat_and(wl_display* display, wl_registry* registry, const wl_interface& manager_interface) {
  SeatAnd<Manager> found{.manager_interface = &manager_interface};
  static const wl_registry_listener LISTENER{
      [](void* data, wl_registry* from, uint32_t name, const char* interface, uint32_t) {
        auto* globals = static_cast<SeatAnd<Manager>*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
          globals->seat = static_cast<wl_seat*>(wl_registry_bind(from, name, &wl_seat_interface, 1));
        if (std::strcmp(interface, globals->manager_interface->name) == 0)
          globals->manager = static_cast<Manager*>(wl_registry_bind(from, name, globals->manager_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &LISTENER, &found);
  wl_display_roundtrip(display);
  return found;
}

// Event times as devices give them.
inline uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace sorrelvane::test
