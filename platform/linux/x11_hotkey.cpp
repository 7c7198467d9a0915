// The global hot key as a passive key grab on the root window, on a display
// connection of its own whose events the UI thread's main loop reads.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>

#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hotkey.h"
#include "platform/linux/x11_display.h"

namespace sorrelvane::x11 {
namespace {

using platform::KeyState;

struct Chord {
  unsigned modifiers = 0;
  KeySym key = NoSymbol;
};

std::vector<std::string> split_on_plus(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '+') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

Result<unsigned> parse_modifier(std::string_view name) {
  static constexpr std::pair<std::string_view, unsigned> MODIFIERS[] = {
      {"Alt", Mod1Mask}, {"Control", ControlMask}, {"Ctrl", ControlMask}, {"Shift", ShiftMask}, {"Super", Mod4Mask}};
  for (auto [known, mask] : MODIFIERS) {
    if (name == known) return mask;
  }
  return make_error("hot key: unknown modifier \"" + std::string(name) + "\"");
}

// Key names as X spells them ("space", "F1"), or capitalised ("Space").
KeySym parse_key(std::string name) {
  if (name.empty()) return NoSymbol;
  if (KeySym key = XStringToKeysym(name.c_str()); key != NoSymbol) return key;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return XStringToKeysym(name.c_str());
}

// "Alt+Space": modifiers, then one key.
Result<Chord> parse_chord(const std::string& text) {
  const auto parts = split_on_plus(text);
  Chord chord;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = parse_modifier(parts[i]);
    if (!modifier) return modifier.error();
    chord.modifiers |= modifier.value();
  }
  chord.key = parse_key(parts.back());
  if (chord.key == NoSymbol) return make_error("hot key: unknown key in \"" + text + "\"");
  return chord;
}

// X reports a refused grab asynchronously, and Xlib's default handler ends
// the process; the trap collects errors on one display until it is checked.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display, False);
    trapped_ = display;
    failed_ = false;
    previous_ = XSetErrorHandler(record);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    trapped_ = nullptr;
  }
  bool failed() {
    XSync(display_, False);
    return failed_;
  }

 private:
  static int record(Display* display, XErrorEvent*) {
    if (display == trapped_) failed_ = true;
    return 0;
  }
  static inline Display* trapped_ = nullptr;
  static inline bool failed_ = false;

  Display* display_;
  XErrorHandler previous_;
};

// Caps Lock and Num Lock change the modifier state, so the chord is grabbed
// with every combination of them.
constexpr unsigned LOCK_MASKS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool grab_chord(Display* display, ::KeyCode code, unsigned modifiers) {
  const Window root = DefaultRootWindow(display);
  ErrorTrap trap(display);
  for (unsigned locks : LOCK_MASKS) {
    XGrabKey(display, code, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  if (!trap.failed()) return true;
  for (unsigned locks : LOCK_MASKS) XUngrabKey(display, code, modifiers | locks, root);
  return false;
}

class X11Hotkey final : public platform::GlobalHotkey {
 public:
  explicit X11Hotkey(DisplayPtr display) : display_(std::move(display)) {
    source_ = g_unix_fd_add(ConnectionNumber(display_.get()), G_IO_IN, on_readable, this);
  }
  ~X11Hotkey() override { g_source_remove(source_); }

  Result<void> register_chord(const std::string& text, std::function<void(KeyState)> handler) override {
    if (handler_) return make_error("hot key: a chord is already registered");
    auto chord = parse_chord(text);
    if (!chord) return chord.error();
    const ::KeyCode code = XKeysymToKeycode(display_.get(), chord.value().key);
    if (!code) return make_error("hot key: no key for \"" + text + "\"");
    // Holding the chord then sends presses without releases in between,
    // which handle() can drop.
    Bool detectable = False;
    if (!XkbSetDetectableAutoRepeat(display_.get(), True, &detectable) || !detectable) {
      return make_error("hot key: no detectable auto-repeat");
    }
    if (!grab_chord(display_.get(), code, chord.value().modifiers)) {
      return make_error("hot key: " + text + " is taken by another application");
    }
    keycode_ = code;
    handler_ = std::move(handler);
    return {};
  }

 private:
  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Hotkey*>(self)->handle_pending();
    return G_SOURCE_CONTINUE;
  }

  // The socket is read once per wake-up, so everything Xlib queued is
  // handled now.
  void handle_pending() {
    while (XPending(display_.get())) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == KeyPress || event.type == KeyRelease) handle(event.xkey);
    }
  }

  // Matched by key code alone: when Alt is let go first, Space comes up with
  // no modifiers.
  void handle(const XKeyEvent& key) {
    if (!handler_ || key.keycode != keycode_) return;
    const bool pressed = key.type == KeyPress;
    if (pressed == held_) return;  // auto-repeat
    held_ = pressed;
    handler_(pressed ? KeyState::Pressed : KeyState::Released);
  }

  DisplayPtr display_;
  guint source_ = 0;
  unsigned keycode_ = 0;
  bool held_ = false;
  std::function<void(KeyState)> handler_;
};

}  // namespace
}  // namespace sorrelvane::x11

namespace sorrelvane::platform {

Result<std::unique_ptr<GlobalHotkey>> open_global_hotkey() {
  x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return make_error("hot key: cannot open display");
  return std::unique_ptr<GlobalHotkey>(std::make_unique<x11::X11Hotkey>(std::move(display)));
}

}  // namespace sorrelvane::platform
