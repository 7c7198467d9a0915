/*
 * Finds the compositor and picks the needed globals from its registry. The registry listener gets
 * its request and leaves its finds in one struct on the binding function's stack. It runs only
 * while the round trip there dispatches events, so the finds are complete, and are checked, once
 * that returns.
 */
#include "platform/wayland/globals.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace sorrelvane::wayland {
namespace {

struct Binding {
  wl_registry* registry;
  const wl_interface* manager_interface;
  uint32_t version;
  SeatAndManager found;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* binding = static_cast<Binding*>(data);
  // The first seat wins: a second one fails this test and matches no manager name either.
  if (!binding->found.seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    binding->found.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (binding->manager_interface && !binding->found.manager &&
           std::strcmp(interface, binding->manager_interface->name) == 0)
    binding->found.manager = wl_registry_bind(registry, name, binding->manager_interface, binding->version);
}
void on_global_remove(void*, wl_registry*, uint32_t) {}

}  // namespace

Result<DisplayPtr> connect_to_compositor(const char* tag) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return make_error(std::string(tag) + "WAYLAND_DISPLAY is not set");
  // With a null name libwayland reads WAYLAND_DISPLAY itself and falls back to "wayland-0" when it
  // is unset; the check above turns that case into an error.
  DisplayPtr display(wl_display_connect(nullptr));
  if (!display) return make_error(std::string(tag) + "cannot connect to the compositor at " + name);
  return display;
}

Result<SeatAndManager> bind_seat_and_manager(wl_display* display, const wl_interface* manager, uint32_t version,
                                             const char* tag) {
  static const wl_registry_listener LISTENER{on_global, on_global_remove};
  Binding binding{wl_display_get_registry(display), manager, version, {}};
  wl_registry_add_listener(binding.registry, &LISTENER, &binding);
  const bool answered = wl_display_roundtrip(display) >= 0;
  // The listener points at `binding` on this stack, so the registry goes before the function
  // returns; the proxies bound through it live on.
  wl_registry_destroy(binding.registry);
  if (!answered) return make_error(std::string(tag) + "the compositor does not answer");
  if (!binding.found.seat) return make_error(std::string(tag) + "the compositor has no seat");
  if (manager && !binding.found.manager) return make_error(std::string(tag) + "the compositor offers no " + manager->name);
  return binding.found;
}

}  // namespace sorrelvane::wayland
