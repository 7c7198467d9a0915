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

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    globals->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}

uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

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
  Globals globals;
  static const wl_registry_listener LISTENER{on_global, on_global_remove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &LISTENER, &globals);
  wl_display_roundtrip(display);
  if (!globals.seat || !globals.pointers) {
    std::fprintf(stderr, "wayland_click: no seat or no virtual pointers\n");
    return 1;
  }
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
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
  zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
  wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
