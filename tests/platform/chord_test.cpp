// Chord texts as users and GTK write them, and the labels shown for them.
#include <gtest/gtest.h>

#include "platform/hotkey.h"

namespace sorrelvane::platform {
namespace {

// One accepted spelling with what it must parse to, and the one label shown for it however it was
// written.
struct ChordCase {
  const char* text;
  // Modifier flags joined with |, or 0 for a key that stands alone.
  unsigned modifiers;
  const char* key;
  const char* label;
};

class ReadableChord : public testing::TestWithParam<ChordCase> {};

TEST_P(ReadableChord, ParsesToModifiersKeyAndLabel) {
  auto chord = parse_chord(GetParam().text);
  ASSERT_TRUE(chord) << chord.error().message;
  // The key is compared in its settled spelling, not as typed: "SPACE" must give "space" and "f24"
  // must give "F24".
  EXPECT_EQ(chord.value(), (Chord{GetParam().modifiers, GetParam().key}));
  EXPECT_EQ(chord_label(chord.value()), GetParam().label);
  EXPECT_EQ(parse_chord(GetParam().label).value(), chord.value());  // the label reads back
}

// Modifier order and case don't matter on input: "alt+ctrl+SPACE" and "<Control><Alt>space" both
// end as "Ctrl+Alt+Space". F9 and Pause need no modifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadableChord,
    testing::Values(ChordCase{"Alt+Space", Alt, "space", "Alt+Space"},
                    ChordCase{"Ctrl+Alt+Space", Ctrl | Alt, "space", "Ctrl+Alt+Space"},
                    ChordCase{"alt+ctrl+SPACE", Ctrl | Alt, "space", "Ctrl+Alt+Space"},
                    ChordCase{"Super+Space", Super, "space", "Super+Space"},
                    ChordCase{"Control+Shift+space", Ctrl | Shift, "space", "Ctrl+Shift+Space"},
                    ChordCase{"<Control><Alt>space", Ctrl | Alt, "space", "Ctrl+Alt+Space"},
                    ChordCase{"<Primary>d", Ctrl, "d", "Ctrl+D"},
                    ChordCase{"Super+F12", Super, "F12", "Super+F12"},
                    ChordCase{"F9", 0, "F9", "F9"},
                    ChordCase{"f24", 0, "F24", "F24"},
                    ChordCase{"Pause", 0, "Pause", "Pause"},
                    ChordCase{"Shift+Scroll_Lock", Shift, "Scroll_Lock", "Shift+Scroll_Lock"},
                    ChordCase{"Alt+Page_Up", Alt, "Page_Up", "Alt+Page_Up"}));

class UnusableChord : public testing::TestWithParam<const char*> {};

TEST_P(UnusableChord, IsRefusedWithALineNamingIt) {
  auto chord = parse_chord(GetParam());
  ASSERT_FALSE(chord);
  // The refused text is quoted as given, even when empty; the reason after the colon is left open
  // here.
  EXPECT_TRUE(chord.error().message.starts_with("hot key: cannot use \"" + std::string(GetParam()) + "\": "))
      << chord.error().message;
}

// F0 and F25 lie just outside the accepted F1 to F24. Space, Return and "a" are refused alone, and
// Shift doesn't make "a" usable, whereas Ctrl with "d" is accepted above.
INSTANTIATE_TEST_SUITE_P(Cases, UnusableChord,
                         testing::Values("", "Alt+", "+", "Hyper+Space", "Alt+NoSuchKey", "Alt+Space+X", "F0", "F25",
                                         "F1x", "<Alt", "Space", "a", "Shift+a", "Return", "⌥Space"));

}  // namespace
}  // namespace sorrelvane::platform
