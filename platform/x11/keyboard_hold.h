// The keyboard kept for the paste shortcut alone. XTEST's events pass through
// the same master keyboard as the user's, so a key the user presses between
// our Ctrl down and up becomes a Ctrl chord in the focused window (Ctrl+A,
// Ctrl+W...). A core keyboard grab would not help: it takes XTEST's events
// too, our own shortcut included. Two holds together do:
//  - the server is grabbed while the shortcut goes out, so no other client's
//    XTEST events (an on-screen keyboard, a typing script) can come between
//    our key events;
//  - every physical keyboard (each slave keyboard but the XTEST ones) is
//    grabbed through XInput 2, which floats it off the master for the grab:
//    its keys reach only us and never meet our Ctrl. They are typed again
//    through XTEST, in order, once the keyboard is let go.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace sorrelvane::x11 {

class KeyboardHold {
 public:
  // On the display the shortcut's XTEST events go out on. Without XInput 2
  // only the server grab holds.
  explicit KeyboardHold(Display* display);
  ~KeyboardHold();
  KeyboardHold(const KeyboardHold&) = delete;
  KeyboardHold& operator=(const KeyboardHold&) = delete;

  void take();
  // Ends the server grab, waits a moment for the keys the user pressed
  // meanwhile to come up, ends the keyboards' grabs and types those keys.
  void let_go();

 private:
  struct HeldKey {
    unsigned code;
    bool down;
  };
  void ungrab_keyboards();
  void collect_held_keys();
  bool held_keys_still_down() const;
  void type_held_keys();

  Display* display_;
  int xi_opcode_ = -1;
  bool taken_ = false;
  std::vector<int> grabbed_;
  std::vector<HeldKey> held_keys_;
};

}  // namespace sorrelvane::x11
