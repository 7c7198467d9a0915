// Clicks the left button (or the right one) at a point of the compositor's
// output through a virtual pointer, as a user's mouse would:
//   wayland_click X Y WIDTH HEIGHT [right]
// X and Y in the output's pixels, WIDTH and HEIGHT its size. The test
// compositor has no input devices: the virtual pointer is the seat's only one.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/e2e/wayland_seat.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

using sorrelvane::test::now_ms;

// A new device's first events may be dropped while the compositor sets it
// up, and a client reads a click only where the pointer has entered it.
void pause(wl_display* display) {
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "right") == 0)) {
    std::fprintf(stderr, "usage: wayland_click X Y WIDTH HEIGHT [right]\n");
    return 2;
  }
  const uint32_t x = std::atoi(argv[1]), y = std::atoi(argv[2]), width = std::atoi(argv[3]),
                 height = std::atoi(argv[4]);
  const uint32_t button = argc == 6 ? BTN_RIGHT : BTN_LEFT;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "wayland_click: no compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  const auto globals = sorrelvane::test::bind_seat_and<zwlr_virtual_pointer_manager_v1>(
      display, registry, zwlr_virtual_pointer_manager_v1_interface);
  if (!globals.seat || !globals.manager) {
    std::fprintf(stderr, "wayland_click: no seat or no virtual pointers\n");
    return 1;
  }
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  for (int move = 0; move < 2; ++move) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
    pause(display);
  }
  for (auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, state);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
  }
  pause(display);
  // The compositor drops the device with the connection; these free only
  // this side's proxies.
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
  wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
