#include "platform/x11/keyboard_hold.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <set>
#include <string_view>
#include <thread>

namespace sorrelvane::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// How long the keys typed during the shortcut may stay down before they are
// typed: a key let go within it is typed whole (press and release) through
// XTEST, so neither XTEST's keyboard nor the physical one is left holding it.
constexpr std::chrono::milliseconds HELD_KEYS_RELEASE_WAIT{300};
constexpr std::chrono::milliseconds HELD_KEYS_POLL{5};

// The opcode of XInput 2.2, or -1 without it.
int xinput2_opcode(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return -1;
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return -1;
  return opcode;
}

// The server names each master's XTEST devices "<master> XTEST keyboard".
bool is_xtest_device(std::string_view name) { return name.find(" XTEST ") != std::string_view::npos; }

// The keyboards attached to a master, as a user's hands reach them.
std::vector<int> physical_keyboards(Display* display) {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) {
    if (devices[i].use == XISlaveKeyboard && !is_xtest_device(devices[i].name)) ids.push_back(devices[i].deviceid);
  }
  XIFreeDeviceInfo(devices);
  return ids;
}

bool grab_keyboard(Display* display, int device) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XISetMask(bits, XI_KeyRelease);
  XIEventMask mask{device, sizeof bits, bits};
  return XIGrabDevice(display, device, DefaultRootWindow(display), CurrentTime, None, XIGrabModeAsync,
                      XIGrabModeAsync, False, &mask) == Success;
}

}  // namespace

KeyboardHold::KeyboardHold(Display* display) : display_(display), xi_opcode_(xinput2_opcode(display)) {}

KeyboardHold::~KeyboardHold() { let_go(); }

void KeyboardHold::take() {
  if (taken_) return;
  XGrabServer(display_);
  if (xi_opcode_ >= 0) {
    // A keyboard another client holds in an active grab keeps its keys
    // there; ours go there too, so nothing of the user's meets them here.
    for (int device : physical_keyboards(display_)) {
      if (grab_keyboard(display_, device)) grabbed_.push_back(device);
    }
  }
  XSync(display_, False);
  taken_ = true;
}

void KeyboardHold::let_go() {
  if (!taken_) return;
  XUngrabServer(display_);
  XSync(display_, False);
  const auto deadline = Clock::now() + HELD_KEYS_RELEASE_WAIT;
  collect_held_keys();
  while (held_keys_still_down() && Clock::now() < deadline) {
    std::this_thread::sleep_for(HELD_KEYS_POLL);
    collect_held_keys();
  }
  ungrab_keyboards();
  collect_held_keys();
  type_held_keys();
  taken_ = false;
}

void KeyboardHold::ungrab_keyboards() {
  for (int device : grabbed_) XIUngrabDevice(display_, device, CurrentTime);
  grabbed_.clear();
  XSync(display_, False);
}

// This connection selects no other events: what arrives is the held
// keyboards' keys.
void KeyboardHold::collect_held_keys() {
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (event.type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(display_, cookie)) continue;
    if (cookie->evtype == XI_KeyPress || cookie->evtype == XI_KeyRelease) {
      const auto* key = static_cast<const XIDeviceEvent*>(cookie->data);
      held_keys_.push_back({static_cast<unsigned>(key->detail), cookie->evtype == XI_KeyPress});
    }
    XFreeEventData(display_, cookie);
  }
}

bool KeyboardHold::held_keys_still_down() const {
  std::set<unsigned> down;
  for (const HeldKey& key : held_keys_) {
    if (key.down) down.insert(key.code);
    else down.erase(key.code);
  }
  return !down.empty();
}

// A key still down past the wait is typed whole all the same: its release
// from the physical keyboard later finds the key up and changes nothing. A
// release of a key pressed before the hold goes out too: the master keyboard
// still has that key down.
void KeyboardHold::type_held_keys() {
  std::set<unsigned> down;
  for (const HeldKey& key : held_keys_) {
    XTestFakeKeyEvent(display_, key.code, key.down, CurrentTime);
    if (key.down) down.insert(key.code);
    else down.erase(key.code);
  }
  for (unsigned code : down) XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
  held_keys_.clear();
}

}  // namespace sorrelvane::x11
