// XTEST key events: the keys they choose in the server's keymap, and no key
// left held.
// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/x11/backend.h"
#include "tests/common/command_output.h"
#include "tests/common/temp_home.h"
#include "tests/common/x11_driver.h"

namespace sorrelvane {
namespace {

TEST(X11KeyEvents, ReleasesHeldKeysWhenDropped) {
  X11Driver driver;
  auto keys = x11::open_key_events();
  ASSERT_TRUE(keys) << keys.error().message;
  const platform::KeyCode control = keys.value()->paste_modifier();
  EXPECT_EQ(control, XKeysymToKeycode(driver.display(), XK_Control_L));

  ASSERT_TRUE(keys.value()->press(control));
  EXPECT_TRUE(driver.is_down(control));
  keys.value().reset();
  EXPECT_FALSE(driver.is_down(control));
}

TEST(X11KeyEvents, OpenFailsWithoutDisplay) {
  ScopedEnv display("DISPLAY", ":64999");
  auto keys = x11::open_key_events();
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message, "key events: cannot open display");
}

// Any key but Control counts, whoever holds it: modifiers, and the hot key's
// own key (Space), whose grab would take the shortcut. Control is the
// shortcut's own, and so are the keys sent through the same object.
TEST(X11KeyEvents, SeesOtherKeysDown) {
  X11Driver driver;
  auto keys = x11::open_key_events();
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_FALSE(keys.value()->other_keys_down());
  for (KeySym sym : {XK_Alt_L, XK_Shift_R, XK_Super_L, XK_ISO_Level3_Shift, XK_space, XK_a, XK_Control_L}) {
    driver.key(sym, true);
    EXPECT_EQ(keys.value()->other_keys_down(), sym != XK_Control_L) << XKeysymToString(sym);
    driver.key(sym, false);
  }
  const platform::KeyCode v = keys.value()->v_key();
  ASSERT_TRUE(keys.value()->press(v));
  EXPECT_FALSE(keys.value()->other_keys_down());
  ASSERT_TRUE(keys.value()->release(v));
  EXPECT_FALSE(keys.value()->other_keys_down());
}

// Key codes as in the US keymap of Xvfb: 54 types "c", 55 types "v".
struct LayoutCase {
  const char* name;
  std::vector<std::string> xmodmap_edits;
  platform::KeyCode v_key;
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

const LayoutCase LAYOUT_CASES[] = {
    {"UsLayout", {}, 55},
    {"VOnAnotherKey", {"keycode 55 = c C", "keycode 54 = v V"}, 54},
    {"LastKeyCodeWins", {"keycode 200 = v V"}, 200},
    {"ShiftedVCounts", {"keycode 55 = c C", "keycode 54 = V v"}, 54},
    {"NoKeyTypesV", {"keycode 55 = c C"}, 55},
};

void xmodmap(const std::vector<std::string>& edits) {
  if (edits.empty()) return;
  std::string command = "xmodmap";
  for (const auto& edit : edits) command += " -e '" + edit + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class X11KeyLayout : public ::testing::TestWithParam<LayoutCase> {
 protected:
  // The keymap is the server's: put back the keys the cases change.
  void SetUp() override {
    std::istringstream lines(command_output("xmodmap -pke | grep -E '^keycode +(54|55|200) ='"));
    for (std::string line; std::getline(lines, line);) saved_.push_back(line);
    ASSERT_EQ(saved_.size(), 3u);
  }
  void TearDown() override { xmodmap(saved_); }

  std::vector<std::string> saved_;
};

TEST_P(X11KeyLayout, VKeyFollowsTheKeymap) {
  xmodmap(GetParam().xmodmap_edits);
  auto keys = x11::open_key_events();
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(keys.value()->v_key(), GetParam().v_key);
}

INSTANTIATE_TEST_SUITE_P(Cases, X11KeyLayout, ::testing::ValuesIn(LAYOUT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
