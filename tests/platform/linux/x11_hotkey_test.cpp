// The Alt+Space grab under Xvfb: one press and one release per physical
// press, however long it is held and whichever key is let go first.
// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <ostream>
#include <vector>

#include "platform/hotkey.h"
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

  std::unique_ptr<platform::GlobalHotkey> register_alt_space() {
    auto hotkey = platform::open_global_hotkey();
    if (!hotkey) {
      ADD_FAILURE() << hotkey.error().message;
      return nullptr;
    }
    auto registered = hotkey.value()->register_chord("Alt+Space", [&](KeyState state) { edges_.push_back(state); });
    if (!registered) ADD_FAILURE() << registered.error().message;
    return std::move(hotkey).value();
  }

  X11Driver driver_;
  std::vector<KeyState> edges_;
};

struct HoldCase {
  const char* name;
  int hold_ms;  // past 660 ms Xvfb starts repeating Space
  bool alt_up_first;
};
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

const HoldCase HOLD_CASES[] = {
    {"Tap", 50, false},
    {"HeldPastAutoRepeat", 1000, false},
    {"AltLetGoFirst", 1000, true},
};

class X11HotkeyHold : public X11HotkeyTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(X11HotkeyHold, OnePressAndOneReleasePerPhysicalPress) {
  const HoldCase& c = GetParam();
  auto hotkey = register_alt_space();
  ASSERT_TRUE(hotkey);

  for (int press = 0; press < 2; ++press) {
    driver_.key(XK_Alt_L, true);
    driver_.key(XK_space, true);
    run_main_loop_for(c.hold_ms);
    if (c.alt_up_first) {
      driver_.key(XK_Alt_L, false);
      run_main_loop_for(c.hold_ms);
    }
    driver_.key(XK_space, false);
    driver_.key(XK_Alt_L, false);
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

  auto refused = platform::open_global_hotkey();
  ASSERT_TRUE(refused);
  auto registered = refused.value()->register_chord("Alt+Space", [](KeyState) {});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, "hot key: Alt+Space is taken by another application");

  // The refused client kept none of its grabs: once the other lets go, a
  // third one gets the whole chord.
  XUngrabKey(driver_.display(), space, Mod1Mask | Mod2Mask, root);
  XSync(driver_.display(), False);
  EXPECT_TRUE(register_alt_space());
}

TEST_F(X11HotkeyTest, MalformedChordsAreRefused) {
  auto hotkey = platform::open_global_hotkey();
  ASSERT_TRUE(hotkey);
  for (const char* chord : {"", "Alt+", "Hyper+Space", "Alt+NoSuchKey"}) {
    auto registered = hotkey.value()->register_chord(chord, [](KeyState) {});
    ASSERT_FALSE(registered) << chord;
    EXPECT_TRUE(registered.error().message.starts_with("hot key: ")) << registered.error().message;
  }
}

}  // namespace
}  // namespace sorrelvane
