// The global hot key as a passive key grab on the root window, on a display
// connection of its own whose events the UI thread's main loop reads.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>

#include <optional>
#include <utility>

#include "platform/x11/backend.h"
#include "platform/x11/display.h"
#include "platform/x11/error_trap.h"

namespace sorrelvane::x11 {
namespace {

using platform::KeyState;

constexpr std::pair<platform::Modifier, unsigned> MODIFIER_MASKS[] = {
    {platform::Ctrl, ControlMask}, {platform::Alt, Mod1Mask}, {platform::Shift, ShiftMask}, {platform::Super, Mod4Mask}};

unsigned modifier_mask(const platform::Chord& chord) {
  unsigned mask = 0;
  for (auto [modifier, bits] : MODIFIER_MASKS)
    if (chord.modifiers & modifier) mask |= bits;
  return mask;
}

// One passive grab: the key's code in the current layout and the modifiers.
struct Grab {
  ::KeyCode code = 0;
  unsigned modifiers = 0;
  bool operator==(const Grab&) const = default;
};

// Caps Lock and Num Lock change the modifier state, so the chord is grabbed
// with every combination of them.
constexpr unsigned LOCK_MASKS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

void ungrab(Display* display, Grab grab) {
  for (unsigned locks : LOCK_MASKS) XUngrabKey(display, grab.code, grab.modifiers | locks, DefaultRootWindow(display));
  XSync(display, False);  // the key is free as soon as this returns
}

bool grab(Display* display, Grab grab) {
  const Window root = DefaultRootWindow(display);
  ErrorTrap trap(display);
  for (unsigned locks : LOCK_MASKS) {
    XGrabKey(display, grab.code, grab.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  if (!trap.failed()) return true;
  ungrab(display, grab);
  return false;
}

class X11Hotkey final : public platform::GlobalHotkey {
 public:
  explicit X11Hotkey(DisplayPtr display) : display_(std::move(display)) {
    source_ = g_unix_fd_add(ConnectionNumber(display_.get()), G_IO_IN, on_readable, this);
  }
  ~X11Hotkey() override {
    g_source_remove(source_);
    if (queued_source_) g_source_remove(queued_source_);
  }

  Result<void> register_chord(const platform::Chord& chord, std::function<void(KeyState)> handler) override {
    auto bound = bind(chord, std::move(handler));
    handle_queued_soon();
    return bound;
  }

  Result<void> hold_cancel_key(std::function<void()> on_press) override {
    if (!cancel_key_) {
      const ::KeyCode code = XKeysymToKeycode(display_.get(), XK_Escape);
      if (!code) return make_error("hot key: no key for Escape");
      const Grab wanted{code, 0};
      // Its ungrab would free the dictation key too.
      if (bound_ && *bound_ == wanted) return make_error("hot key: Escape is the dictation key");
      if (!grab(display_.get(), wanted)) return make_error("hot key: Escape is taken by another application");
      cancel_key_ = wanted;
    }
    on_cancel_ = std::move(on_press);
    return {};
  }

  void release_cancel_key() override {
    if (!cancel_key_) return;
    ungrab(display_.get(), *cancel_key_);
    cancel_key_.reset();
    on_cancel_ = nullptr;
  }

 private:
  Result<void> bind(const platform::Chord& chord, std::function<void(KeyState)> handler) {
    const std::string label = platform::chord_label(chord);
    const KeySym key = XStringToKeysym(chord.key.c_str());
    const ::KeyCode code = key == NoSymbol ? 0 : XKeysymToKeycode(display_.get(), key);
    if (!code) return make_error("hot key: no key for " + label);
    // Holding the chord then sends presses without releases in between,
    // which handle() can drop.
    Bool detectable = False;
    if (!XkbSetDetectableAutoRepeat(display_.get(), True, &detectable) || !detectable) {
      return make_error("hot key: no detectable auto-repeat");
    }
    const Grab wanted{code, modifier_mask(chord)};
    // Grabbed again, the chord held now would be released by the ungrab below.
    if (!(bound_ && *bound_ == wanted)) {
      if (!grab(display_.get(), wanted)) return make_error("hot key: " + label + " is taken by another application");
      if (bound_) ungrab(display_.get(), *bound_);
      bound_ = wanted;
      held_ = false;
    }
    handler_ = std::move(handler);
    return {};
  }

  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Hotkey*>(self)->handle_pending();
    return G_SOURCE_CONTINUE;
  }

  // The round trips of a bind read whatever the server had sent into Xlib's
  // queue, and the socket no longer wakes the main loop for it: a key event
  // read then is handled on the loop's next turn, not at the next X event.
  // Not at once, since the caller is in the middle of binding.
  void handle_queued_soon() {
    if (queued_source_ || XEventsQueued(display_.get(), QueuedAlready) == 0) return;
    queued_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<X11Hotkey*>(data);
          self->queued_source_ = 0;
          self->handle_pending();
          return G_SOURCE_REMOVE;
        },
        this);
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
  // no modifiers. Escape, pressed while the chord is held, comes with its
  // modifiers through the chord's own grab.
  void handle(const XKeyEvent& key) {
    if (cancel_key_ && key.keycode == cancel_key_->code) {
      // A copy: the handler may release the key, and its handler with it.
      const std::function<void()> on_cancel = on_cancel_;
      if (key.type == KeyPress && on_cancel) on_cancel();
      return;
    }
    if (!handler_ || !bound_ || key.keycode != bound_->code) return;
    const bool pressed = key.type == KeyPress;
    if (pressed == held_) return;  // auto-repeat
    held_ = pressed;
    handler_(pressed ? KeyState::Pressed : KeyState::Released);
  }

  DisplayPtr display_;
  guint source_ = 0;
  guint queued_source_ = 0;
  std::optional<Grab> bound_;
  bool held_ = false;
  std::function<void(KeyState)> handler_;
  std::optional<Grab> cancel_key_;
  std::function<void()> on_cancel_;
};

}  // namespace

Result<std::unique_ptr<platform::GlobalHotkey>> open_hotkey() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return make_error("hot key: cannot open display");
  return std::unique_ptr<platform::GlobalHotkey>(std::make_unique<X11Hotkey>(std::move(display)));
}

}  // namespace sorrelvane::x11
