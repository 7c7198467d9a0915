// Key events through the XTEST extension, on a display connection of their
// own so that they can be sent from any thread.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard_hold.h"

namespace sorrelvane::x11 {
namespace {

using platform::KeyCode;

// Where Control, Shift, Insert and V sit on a US keyboard, for a keymap that lacks them.
constexpr KeyCode DEFAULT_CONTROL_KEY = 37;
constexpr KeyCode DEFAULT_V_KEY = 55;

constexpr KeyCode DEFAULT_SHIFT_KEY = 50;
constexpr KeyCode DEFAULT_INSERT_KEY = 118;

KeyCode find_key(Display* display, KeySym keysym, KeyCode fallback) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  return code ? code : fallback;
}

// Scans every key code in the current group, unshifted and shifted; the last
// one that types "v" wins.
KeyCode find_v_key(Display* display) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeyCode found = DEFAULT_V_KEY;
  for (int code = min_code; code <= max_code; ++code) {
    for (int level : {0, 1}) {
      if (XkbKeycodeToKeysym(display, static_cast<::KeyCode>(code), state.group, level) == XK_v) found = code;
    }
  }
  return found;
}

// Whether any key is physically down (as the server sees it: the user's keys
// and synthesised ones alike) but those bound to Control and those in
// `ours`. A grabbed chord's key held down diverts every key event to the
// grabbing client until it comes up, so any key counts, not only modifiers.
bool keys_down_except_control(Display* display, const std::vector<KeyCode>& ours) {
  char keys[32];
  XQueryKeymap(display, keys);
  std::vector<KeyCode> ignored = ours;
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    for (int slot = 0; slot < map->max_keypermod; ++slot) {
      ignored.push_back(map->modifiermap[ControlMapIndex * map->max_keypermod + slot]);
    }
    XFreeModifiermap(map);
  }
  for (unsigned code = 8; code < 256; ++code) {
    const bool down = (keys[code / 8] & (1 << (code % 8))) != 0;
    if (down && std::ranges::find(ignored, static_cast<KeyCode>(code)) == ignored.end()) return true;
  }
  return false;
}

class XTestKeyEvents final : public platform::KeyEvents {
 public:
  explicit XTestKeyEvents(DisplayPtr display)
      : display_(std::move(display)),
        control_(find_key(display_.get(), XK_Control_L, DEFAULT_CONTROL_KEY)),
        shift_(find_key(display_.get(), XK_Shift_L, DEFAULT_SHIFT_KEY)),
        insert_(find_key(display_.get(), XK_Insert, DEFAULT_INSERT_KEY)),
        v_(find_v_key(display_.get())),
        hold_(display_.get()) {
    XDisplayKeycodes(display_.get(), &min_code_, &max_code_);
  }
  // Our keys come up before the user's held-back ones are typed.
  ~XTestKeyEvents() override {
    for (auto key = held_.rbegin(); key != held_.rend(); ++key) (void)post(*key, false);
    hold_.let_go();
  }

  Result<void> press(KeyCode key) override {
    auto posted = post(key, true);
    if (posted) held_.push_back(key);
    return posted;
  }
  Result<void> release(KeyCode key) override {
    auto posted = post(key, false);
    if (posted) std::erase(held_, key);
    return posted;
  }
  KeyCode paste_modifier() const override { return control_; }
  KeyCode shift_key() const override { return shift_; }
  KeyCode insert_key() const override { return insert_; }
  KeyCode v_key() const override { return v_; }
  bool other_keys_down() override { return keys_down_except_control(display_.get(), held_); }
  void hold_keyboard() override { hold_.take(); }
  void give_back_keyboard() override { hold_.let_go(); }

 private:
  Result<void> post(KeyCode key, bool down) {
    // The server answers a key code outside its range with an error that
    // would end the process.
    if (key < static_cast<KeyCode>(min_code_) || key > static_cast<KeyCode>(max_code_)) {
      return make_error("no key code " + std::to_string(key));
    }
    if (!XTestFakeKeyEvent(display_.get(), key, down, CurrentTime)) return make_error("cannot send key event");
    XSync(display_.get(), False);
    return {};
  }

  DisplayPtr display_;
  KeyCode control_;
  KeyCode shift_;
  KeyCode insert_;
  KeyCode v_;
  int min_code_ = 0;
  int max_code_ = 0;
  std::vector<KeyCode> held_;
  KeyboardHold hold_;
};

}  // namespace

Result<std::unique_ptr<platform::KeyEvents>> open_key_events() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return make_error("key events: cannot open display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return make_error("key events: no XTEST extension");
  }
  return std::unique_ptr<platform::KeyEvents>(std::make_unique<XTestKeyEvents>(std::move(display)));
}

}  // namespace sorrelvane::x11
