// Synthesised key events posted to the focused application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"

namespace sorrelvane::platform {

// A platform key code: an X11 (XKB) keycode, or an evdev code for the
// desktop portal's keyboard.
using KeyCode = uint32_t;

class KeyEvents {
 public:
  // Releasing the facility first releases every key it still holds.
  virtual ~KeyEvents() = default;
  virtual Result<void> press(KeyCode key) = 0;
  virtual Result<void> release(KeyCode key) = 0;
  // The modifier of the paste shortcut: Control.
  virtual KeyCode paste_modifier() const = 0;
  // Shift, of the terminals' Ctrl+Shift+V and Shift+Insert.
  virtual KeyCode shift_key() const = 0;
  // Insert, of Shift+Insert.
  virtual KeyCode insert_key() const = 0;
  // The key that types "v" in the current keyboard layout.
  virtual KeyCode v_key() const = 0;
  // Whether a key other than the paste modifier and the keys sent through
  // this object is down right now, whoever holds it: a modifier (Alt, Shift,
  // Super, AltGr...) would make the shortcut another chord, and while the hot
  // key's own key is held (Space of Alt+Space) the window system hands every
  // key to the hot key's grab instead of the focused application.
  virtual bool other_keys_down() = 0;
  // Keeps the user's typing apart from the keys sent until
  // `give_back_keyboard`: what they type meanwhile is held back and typed
  // after, in order, never joined to a modifier sent here. Nothing where the
  // facility's keyboard keeps modifiers of its own. Dropping the facility
  // gives the keyboard back.
  virtual void hold_keyboard() {}
  virtual void give_back_keyboard() {}
};

// Opens the facility; errors carry a tag naming it, ": ", then its
// description. Any thread.
using KeyEventsFactory = std::function<Result<std::unique_ptr<KeyEvents>>()>;

}  // namespace sorrelvane::platform
