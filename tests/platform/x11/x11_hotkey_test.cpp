// The chord grab under Xvfb: one press and one release per physical press,
// however long it is held and whichever key is let go first, for chords with
// and without modifiers; re-binding live, and a refused chord. The error trap
// the grabs use.
// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <ostream>
#include <vector>

#include "platform/x11/backend.h"
#include "platform/x11/error_trap.h"
#include "tests/common/main_loop.h"
#include "tests/common/x11_driver.h"

namespace sorrelvane::platform {
void PrintTo(KeyState state, std::ostream* out) { *out << (state == KeyState::Pressed ? "Pressed" : "Released"); }
}  // namespace sorrelvane::platform

namespace sorrelvane {
namespace {

using platform::KeyState;

class X11HotkeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { become_ui_thread(); }

  std::unique_ptr<platform::GlobalHotkey> register_chord(const char* text = "Alt+Space") {
    auto hotkey = x11::open_hotkey();
    if (!hotkey) {
      ADD_FAILURE() << hotkey.error().message;
      return nullptr;
    }
    if (!bind(*hotkey.value(), text)) return nullptr;
    return std::move(hotkey).value();
  }

  bool bind(platform::GlobalHotkey& hotkey, const char* text) {
    auto registered = hotkey.register_chord(platform::parse_chord(text).value(),
                                            [&](KeyState state) { edges_.push_back(state); });
    if (!registered) ADD_FAILURE() << registered.error().message;
    return registered.ok();
  }

  // Presses the keys in order, holds them, lets go in reverse order.
  void tap(std::vector<KeySym> keys, int hold_ms = 50) {
    for (KeySym key : keys) driver_.key(key, true);
    run_main_loop_for(hold_ms);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) driver_.key(*key, false);
  }

  X11Driver driver_;
  std::vector<KeyState> edges_;
};

struct HoldCase {
  const char* name;
  const char* chord;
  std::vector<KeySym> modifiers;
  KeySym key;
  int hold_ms;  // past 660 ms Xvfb starts repeating the key
  bool modifiers_up_first;
};
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

const HoldCase HOLD_CASES[] = {
    {"Tap", "Alt+Space", {XK_Alt_L}, XK_space, 50, false},
    {"HeldPastAutoRepeat", "Alt+Space", {XK_Alt_L}, XK_space, 1000, false},
    {"AltLetGoFirst", "Alt+Space", {XK_Alt_L}, XK_space, 1000, true},
    {"TwoModifiersLetGoFirst", "Ctrl+Alt+Space", {XK_Control_L, XK_Alt_L}, XK_space, 1000, true},
    {"NoModifierHeldPastAutoRepeat", "F9", {}, XK_F9, 1000, false},
};

class X11HotkeyHold : public X11HotkeyTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(X11HotkeyHold, OnePressAndOneReleasePerPhysicalPress) {
  const HoldCase& c = GetParam();
  auto hotkey = register_chord(c.chord);
  ASSERT_TRUE(hotkey);

  for (int press = 0; press < 2; ++press) {
    for (KeySym modifier : c.modifiers) driver_.key(modifier, true);
    driver_.key(c.key, true);
    run_main_loop_for(c.hold_ms);
    if (c.modifiers_up_first) {
      for (KeySym modifier : c.modifiers) driver_.key(modifier, false);
      run_main_loop_for(c.hold_ms);
    }
    driver_.key(c.key, false);
    for (KeySym modifier : c.modifiers) driver_.key(modifier, false);
    run_main_loop_until([&] { return edges_.size() >= 2u * (press + 1); }, 5000);
  }
  run_main_loop_for(200);  // nothing more may come

  const std::vector<KeyState> expected = {KeyState::Pressed, KeyState::Released, KeyState::Pressed,
                                          KeyState::Released};
  EXPECT_EQ(edges_, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, X11HotkeyHold, ::testing::ValuesIn(HOLD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11HotkeyTest, ChordHeldByAnotherClientFails) {
  // The other client holds the chord only with Num Lock on, so the first of
  // our grabs succeed before one is refused.
  const ::KeyCode space = XKeysymToKeycode(driver_.display(), XK_space);
  const Window root = DefaultRootWindow(driver_.display());
  XGrabKey(driver_.display(), space, Mod1Mask | Mod2Mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(driver_.display(), False);

  auto refused = x11::open_hotkey();
  ASSERT_TRUE(refused);
  auto registered = refused.value()->register_chord(platform::parse_chord("Alt+Space").value(), [](KeyState) {});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, "hot key: Alt+Space is taken by another application");

  // The refused client kept none of its grabs: once the other lets go, a
  // third one gets the whole chord.
  XUngrabKey(driver_.display(), space, Mod1Mask | Mod2Mask, root);
  XSync(driver_.display(), False);
  EXPECT_TRUE(register_chord());
}

// Caps Lock and Num Lock on: the chord still fires.
TEST_F(X11HotkeyTest, LockKeysDoNotHideTheChord) {
  auto hotkey = register_chord("F9");
  ASSERT_TRUE(hotkey);
  tap({XK_Caps_Lock});
  tap({XK_Num_Lock});
  tap({XK_F9});
  tap({XK_Caps_Lock});
  tap({XK_Num_Lock});
  ASSERT_TRUE(run_main_loop_until([&] { return edges_.size() >= 2; }, 5000));
  run_main_loop_for(200);
  EXPECT_EQ(edges_, (std::vector{KeyState::Pressed, KeyState::Released}));
}

TEST_F(X11HotkeyTest, RebindingMovesTheGrabAndARefusalKeepsTheBoundChord) {
  auto hotkey = register_chord("Alt+Space");
  ASSERT_TRUE(hotkey);
  ASSERT_TRUE(bind(*hotkey, "Ctrl+Alt+Space"));
  tap({XK_Alt_L, XK_space});  // no longer bound
  tap({XK_Control_L, XK_Alt_L, XK_space});
  ASSERT_TRUE(run_main_loop_until([&] { return edges_.size() >= 2; }, 5000));

  // Another client holds F9: the refusal leaves Ctrl+Alt+Space bound.
  const Window root = DefaultRootWindow(driver_.display());
  const ::KeyCode f9 = XKeysymToKeycode(driver_.display(), XK_F9);
  XGrabKey(driver_.display(), f9, 0, root, False, GrabModeAsync, GrabModeAsync);
  XSync(driver_.display(), False);
  auto refused = hotkey->register_chord(platform::parse_chord("F9").value(), [](KeyState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "hot key: F9 is taken by another application");
  tap({XK_Control_L, XK_Alt_L, XK_space});
  ASSERT_TRUE(run_main_loop_until([&] { return edges_.size() >= 4; }, 5000));
  XUngrabKey(driver_.display(), f9, 0, root);
  XSync(driver_.display(), False);
  run_main_loop_for(200);
  EXPECT_EQ(edges_.size(), 4u);
}

// Escape is ours only while held: with the lock keys on, and while the chord
// itself is held; once released it is nobody's, and one another client
// holds is refused.
TEST_F(X11HotkeyTest, TheCancelKeyIsHeardOnlyWhileHeld) {
  auto hotkey = register_chord("Alt+Space");
  ASSERT_TRUE(hotkey);
  int cancels = 0;
  ASSERT_TRUE(hotkey->hold_cancel_key([&] { ++cancels; }));
  tap({XK_Escape});
  tap({XK_Num_Lock});
  tap({XK_Escape});
  tap({XK_Num_Lock});
  driver_.key(XK_Alt_L, true);
  driver_.key(XK_space, true);
  tap({XK_Escape});
  driver_.key(XK_space, false);
  driver_.key(XK_Alt_L, false);
  ASSERT_TRUE(run_main_loop_until([&] { return cancels >= 3 && edges_.size() >= 2; }, 5000));

  hotkey->release_cancel_key();
  tap({XK_Escape});
  run_main_loop_for(200);
  EXPECT_EQ(cancels, 3);
  EXPECT_EQ(edges_, (std::vector{KeyState::Pressed, KeyState::Released})) << "Escape is no edge of the chord";

  const Window root = DefaultRootWindow(driver_.display());
  const ::KeyCode escape = XKeysymToKeycode(driver_.display(), XK_Escape);
  XGrabKey(driver_.display(), escape, 0, root, False, GrabModeAsync, GrabModeAsync);
  XSync(driver_.display(), False);
  auto refused = hotkey->hold_cancel_key([] {});
  XUngrabKey(driver_.display(), escape, 0, root);
  XSync(driver_.display(), False);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "hot key: Escape is taken by another application");
}

// The round trips of a bind read the press into Xlib's queue, where the
// socket no longer wakes the main loop: it is handled all the same, with no
// further X event to wake it (auto-repeat, which would send one, is off).
TEST_F(X11HotkeyTest, AKeyPressReadDuringARebindIsHandledWithoutAnotherEvent) {
  auto hotkey = register_chord("F9");
  ASSERT_TRUE(hotkey);
  XAutoRepeatOff(driver_.display());
  driver_.key(XK_F9, true);  // sent to the hot key's connection, not read yet
  EXPECT_TRUE(bind(*hotkey, "F9"));
  EXPECT_TRUE(run_main_loop_until([&] { return !edges_.empty(); }, 2000));
  driver_.key(XK_F9, false);
  XAutoRepeatOn(driver_.display());
  ASSERT_TRUE(run_main_loop_until([&] { return edges_.size() >= 2; }, 5000));
  EXPECT_EQ(edges_, (std::vector{KeyState::Pressed, KeyState::Released}));
}

// A request that fails: mapping a window that does not exist.
void fail_a_request(Display* display) {
  XMapWindow(display, 0);
  XSync(display, False);
}

int errors_passed_on = 0;

// While a trap holds one display, another display's errors reach the handler
// that was there before, and the trap does not count them.
TEST(X11ErrorTrap, KeepsItsOwnDisplaysErrorsAndPassesOthersOn) {
  const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) {
    ++errors_passed_on;
    return 0;
  });
  X11Driver mine, other;
  {
    x11::ErrorTrap trap(mine.display());
    fail_a_request(other.display());
    EXPECT_EQ(errors_passed_on, 1);
    EXPECT_FALSE(trap.failed());
    fail_a_request(mine.display());
    EXPECT_TRUE(trap.failed());
    EXPECT_EQ(errors_passed_on, 1);
  }
  fail_a_request(mine.display());  // the trap is gone: the handler before it is back
  EXPECT_EQ(errors_passed_on, 2);
  XSetErrorHandler(before);
}

}  // namespace
}  // namespace sorrelvane
