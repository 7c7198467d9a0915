// A system-wide hot key that reports both edges on the UI thread, and the
// chord it is bound to.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace sorrelvane::platform {

enum class KeyState { Pressed, Released };

// Modifier bits of a chord.
enum Modifier : unsigned { Ctrl = 1, Alt = 2, Shift = 4, Super = 8 };

// Modifiers plus one key, the key named as GTK and X name it ("space",
// "F9", "Pause", "a"), whatever case it was written in.
struct Chord {
  unsigned modifiers = 0;
  std::string key;
  bool operator==(const Chord&) const = default;
};

// Chords written as "Ctrl+Alt+Space", "Super+Space", "F9" or in GTK's
// accelerator form "<Control><Alt>space"; modifier and key names in any
// case. A key that types text (a letter, a digit, Space) needs a modifier
// other than Shift: on its own it would take that key from every
// application. Errors name the text.
Result<Chord> parse_chord(std::string_view text);

// The chord as Linux desktops show it: "Ctrl+Alt+Space", "F9".
std::string chord_label(const Chord& chord);

class GlobalHotkey {
 public:
  virtual ~GlobalHotkey() = default;
  // Binds the chord in place of the one bound before, if any; when the chord
  // is refused (taken by another application, say) the earlier one stays
  // bound. The handler receives every edge, in order, on the UI thread, one
  // press and one release per physical press.
  virtual Result<void> register_chord(const Chord& chord, std::function<void(KeyState)> handler) = 0;
  // Where the desktop, not the program, decides which keys trigger the
  // binding (a shortcuts portal, whose settings the user may change), the
  // handler receives the trigger as the desktop words it ("Alt+Space";
  // empty while it assigns none) on the UI thread, after each bind and each
  // change. Where the chord is the trigger it is never called.
  virtual void on_trigger_described(std::function<void(const std::string&)> /*handler*/) {}
  // Escape, taken from every other application until released, where the
  // window system lets a program take a key for a while (an X11 grab): each
  // press of it calls the handler on the UI thread. For the time a dictation
  // runs, so that Escape cancels it and works as ever the rest of the time.
  // Elsewhere nothing is taken (the `sorrelvane cancel` verb cancels there).
  // UI thread; holding it again only replaces the handler.
  virtual Result<void> hold_cancel_key(std::function<void()> /*on_press*/) { return {}; }
  virtual void release_cancel_key() {}
};

}  // namespace sorrelvane::platform
