// How a dictation's text goes to the focused window: the space that joins it
// to the previous dictation, the terminals' shortcut, and what is remembered.
#include "delivery/delivery.h"

#include <gtest/gtest.h>

#include <ostream>

#include "delivery/terminals.h"

namespace sorrelvane {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

// One row of the joining table. The order of the texts matters: "hello" then "." takes no space,
// while "A." then "B." does.
struct SpaceCase {
  const char* previous;
  const char* next;
  bool space;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpaceCase. The rows below are numbered, not named, so this text is what tells a failing row
// apart. The quotes make a leading or trailing space visible.
void PrintTo(const SpaceCase& c, std::ostream* out) { *out << '"' << c.previous << "\" + \"" << c.next << '"'; }

class SpaceBetweenTest : public testing::TestWithParam<SpaceCase> {};

TEST_P(SpaceBetweenTest, JoinsAsTheWordsAndPunctuationRead) {
  EXPECT_EQ(needs_space_between(GetParam().previous, GetParam().next), GetParam().space);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SpaceBetweenTest,
    testing::Values(
        // After a sentence, a clause or a word, before a word.
        SpaceCase{"A.", "B.", true}, SpaceCase{"Dear Sam,", "thanks", true}, SpaceCase{"Ready?", "Yes.", true},
        SpaceCase{"Stop!", "Now", true}, SpaceCase{"Note:", "milk", true}, SpaceCase{"one;", "two", true},
        SpaceCase{"Best regards", "We should", true}, SpaceCase{"room 5", "10 chairs", true},
        SpaceCase{"(see above)", "then", true}, SpaceCase{"he said \"no\"", "twice", true},
        SpaceCase{"up 5%", "today", true}, SpaceCase{"caf\u00e9", "\u00e9t\u00e9", true},
        SpaceCase{"done.", "\"Quote\" it", true}, SpaceCase{"so", "(maybe)", true},
        SpaceCase{"end\u201D", "next", true}, SpaceCase{"Well\u2026", "no", true},
        // Never before punctuation.
        SpaceCase{"hello", ", world", false}, SpaceCase{"hello", ".", false}, SpaceCase{"really", "?", false},
        SpaceCase{"wait", "!", false}, SpaceCase{"list", ": a", false}, SpaceCase{"a", "; b", false},
        SpaceCase{"(aside", ") back", false}, SpaceCase{"and", "\u2026 then", false},
        SpaceCase{"so", "\u2014 but", false},
        // Never after white space or a newline, or what opens a word.
        SpaceCase{"line\n", "next", false}, SpaceCase{"word ", "next", false}, SpaceCase{"tab\t", "next", false},
        SpaceCase{"(", "aside", false}, SpaceCase{"well\u2014", "no", false}, SpaceCase{"\u201C", "Quote", false},
        // Nor when a text starts with white space, or either is empty.
        SpaceCase{"word", " next", false}, SpaceCase{"word", "\nnext", false}, SpaceCase{"", "next", false},
        SpaceCase{"word", "", false}));

struct ContinueCase {
  const char* name;
  // Where the previous paste went; nullopt when the desktop named no window.
  std::optional<uint64_t> last_window;
  std::optional<uint64_t> window;
  // Time from the last paste to the new dictation. It may be negative, for a clock that reads
  // earlier than the paste.
  std::chrono::seconds after;
  bool continues;
};

class ContinuesTest : public testing::TestWithParam<ContinueCase> {};

TEST_P(ContinuesTest, SameWindowWithinTheTime) {
  // A fixed point, so no real clock is read. An hour leaves room for the row that goes back one
  // second.
  const TimePoint at{minutes(60)};
  const LastPaste last{"A.", GetParam().last_window, at};
  EXPECT_EQ(continues(last, GetParam().window, at + GetParam().after), GetParam().continues);
}

// The limit is inclusive: 300 s after the paste still continues it, 301 s does not. Elapsed time
// also has a lower bound, as -1 s is under the limit yet must not continue. A last window without
// a name does not count as a different one, so nullopt followed by 7 continues. The row names
// become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Windows, ContinuesTest,
    testing::Values(ContinueCase{"SameWindowAtOnce", 7, 7, seconds(0), true},
                    ContinueCase{"SameWindowAtTheLimit", 7, 7, CONTINUATION_TIME, true},
                    ContinueCase{"SameWindowPastTheLimit", 7, 7, CONTINUATION_TIME + seconds(1), false},
                    ContinueCase{"AnotherWindow", 7, 8, seconds(1), false},
                    // Wayland names no window: time alone decides.
                    ContinueCase{"NoWindowsNamed", std::nullopt, std::nullopt, seconds(30), true},
                    ContinueCase{"NoWindowsNamedPastTheLimit", std::nullopt, std::nullopt, minutes(6), false},
                    ContinueCase{"OnlyTheNewWindowNamed", std::nullopt, 7, seconds(30), true},
                    ContinueCase{"ClockBehind", 7, 7, seconds(-1), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the length itself. The rows at the limit are built from the constant and would pass with
// another value; the fixed rows only require it to be at least 30 s and under 6 minutes.
TEST(ContinuationTime, IsFiveMinutes) { EXPECT_EQ(CONTINUATION_TIME, minutes(5)); }

constexpr auto CTRL_SHIFT_V = PasteShortcut::ControlShiftV;
constexpr auto SHIFT_INSERT = PasteShortcut::ShiftInsert;

struct TerminalCase {
  const char* instance;
  const char* class_name;
  // nullopt means the window is not taken for a terminal; a delivery to such a window uses Ctrl+V.
  std::optional<PasteShortcut> shortcut;
};
void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.instance << '/' << c.class_name; }

class TerminalTest : public testing::TestWithParam<TerminalCase> {};

// The table rules out matching by prefix: "xterminal-notes" begins with "xterm" and must still
// give nullopt. Two empty names match nothing, but an empty instance does not stop the class from
// matching.
TEST_P(TerminalTest, KnownByItsWindowClass) {
  const platform::FocusedWindow window{1, GetParam().instance, GetParam().class_name};
  // Spelled unlike the "myterm" and "Myterm" of its row, so that row passes only if case is
  // ignored. Every row gets this list, which shows that an added name leaves the others' results
  // alone.
  const std::vector<std::string> more{"MyTerm"};
  EXPECT_EQ(terminal_shortcut(window, more), GetParam().shortcut);
}

// WM_CLASS as each program sets it (instance, class).
INSTANTIATE_TEST_SUITE_P(
    Classes, TerminalTest,
    testing::Values(TerminalCase{"xterm", "XTerm", SHIFT_INSERT}, TerminalCase{"urxvt", "URxvt", SHIFT_INSERT},
                    TerminalCase{"gnome-terminal-server", "Gnome-terminal", CTRL_SHIFT_V},
                    TerminalCase{"konsole", "konsole", CTRL_SHIFT_V},
                    TerminalCase{"xfce4-terminal", "Xfce4-terminal", CTRL_SHIFT_V},
                    TerminalCase{"kitty", "kitty", CTRL_SHIFT_V}, TerminalCase{"Alacritty", "Alacritty", CTRL_SHIFT_V},
                    TerminalCase{"foot", "foot", CTRL_SHIFT_V}, TerminalCase{"tilix", "Tilix", CTRL_SHIFT_V},
                    TerminalCase{"terminator", "Terminator", CTRL_SHIFT_V},
                    TerminalCase{"st-256color", "st-256color", CTRL_SHIFT_V},
                    TerminalCase{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", CTRL_SHIFT_V},
                    TerminalCase{"lxterminal", "Lxterminal", CTRL_SHIFT_V},
                    TerminalCase{"mate-terminal", "Mate-terminal", CTRL_SHIFT_V},
                    TerminalCase{"qterminal", "qterminal", CTRL_SHIFT_V}, TerminalCase{"Terminal", "Terminal", CTRL_SHIFT_V},
                    // One of the two names is enough; the settings' names count in any case.
                    TerminalCase{"", "XTerm", SHIFT_INSERT}, TerminalCase{"myterm", "Myterm", CTRL_SHIFT_V},
                    TerminalCase{"gedit", "Gedit", std::nullopt}, TerminalCase{"Navigator", "firefox", std::nullopt},
                    TerminalCase{"xterminal-notes", "Notes", std::nullopt}, TerminalCase{"", "", std::nullopt}));

// A TextDelivery over a paste that records what it was given and a clock the
// test moves.
struct DeliveryFixture {
  // Read through a callback, so a test can change the focus between two deliveries on the same
  // TextDelivery. An empty value stands for a desktop that names no window.
  std::optional<platform::FocusedWindow> focused = platform::FocusedWindow{1, "gedit", "Gedit"};
  // What the paste step answers; as default-constructed it is a success.
  Result<void> outcome;
  // Every paste attempt in order, failed ones included.
  std::vector<std::pair<std::string, PasteShortcut>> pasted;
  TimePoint now{minutes(60)};
  // To be filled in before delivery() is called, which is when it is handed over.
  DeliveryOptions options;

  // The callbacks hold a pointer to this fixture, so it must outlive the TextDelivery and stay
  // where it is. The tests get this by declaring the fixture first.
  TextDelivery delivery() {
    return TextDelivery(
        options, [this] { return focused; },
        [this](const std::string& text, PasteShortcut shortcut, std::optional<uint64_t> window) {
          // The paste must be told the window that has the focus, or nullopt if none is named.
          // This is checked on each paste in all the tests below.
          EXPECT_EQ(window, focused ? std::optional(focused->id) : std::nullopt);
          pasted.emplace_back(text, shortcut);
          return outcome;
        },
        [this] { return now; });
  }
  // Needs at least one paste attempt, since back() on an empty vector is undefined. The tests
  // assert that a delivery succeeded before they call it.
  std::string last_text() const { return pasted.back().first; }
};

TEST(TextDelivery, TheSecondDictationIntoTheSameWindowStartsWithASpace) {
  DeliveryFixture f;
  TextDelivery delivery = f.delivery();
  ASSERT_TRUE(delivery.deliver("A.").pasted);
  f.now += seconds(20);
  ASSERT_TRUE(delivery.deliver("B.").pasted);
  EXPECT_EQ(f.last_text(), " B.");
  f.now += seconds(20);
  // Still the same window and well within the time, so only the comma keeps the space away.
  ASSERT_TRUE(delivery.deliver(", then C.").pasted);
  EXPECT_EQ(f.last_text(), ", then C.");
}

TEST(TextDelivery, AnotherWindowOrALongPauseStartsAfresh) {
  DeliveryFixture f;
  TextDelivery delivery = f.delivery();
  ASSERT_TRUE(delivery.deliver("A.").pasted);
  // No time passes here, so the change of window alone must prevent the space.
  f.focused->id = 2;
  ASSERT_TRUE(delivery.deliver("B.").pasted);
  EXPECT_EQ(f.last_text(), "B.");
  // The focus stays on window 2, where "B." went, so now the 301 s alone must prevent it.
  f.now += CONTINUATION_TIME + seconds(1);
  ASSERT_TRUE(delivery.deliver("C.").pasted);
  EXPECT_EQ(f.last_text(), "C.");
}

TEST(TextDelivery, AFailedPasteIsNotContinued) {
  DeliveryFixture f;
  TextDelivery delivery = f.delivery();
  f.outcome = make_error("key: refused");
  EXPECT_FALSE(delivery.deliver("A.").pasted);
  // Back to success, with window and clock unchanged: had the failed "A." been remembered, this
  // would paste " B.".
  f.outcome = {};
  ASSERT_TRUE(delivery.deliver("B.").pasted);
  EXPECT_EQ(f.last_text(), "B.") << "the text that did not land is not before it";
}

TEST(TextDelivery, WithoutANamedWindowTimeAloneDecides) {
  DeliveryFixture f;
  f.focused.reset();
  TextDelivery delivery = f.delivery();
  ASSERT_TRUE(delivery.deliver("A.").pasted);
  ASSERT_TRUE(delivery.deliver("B.").pasted);
  // Comparing the whole list also shows that a window without a name gets Ctrl+V.
  EXPECT_EQ(f.pasted, (std::vector<std::pair<std::string, PasteShortcut>>{{"A.", PasteShortcut::ControlV},
                                                                          {" B.", PasteShortcut::ControlV}}));
}

TEST(TextDelivery, TheSettingTurnsTheSpaceOff) {
  DeliveryFixture f;
  // The rest is a plain continuation, same window and no time passed, which would give " B." with
  // the setting on.
  f.options.space_between_dictations = false;
  TextDelivery delivery = f.delivery();
  ASSERT_TRUE(delivery.deliver("A.").pasted);
  ASSERT_TRUE(delivery.deliver("B.").pasted);
  EXPECT_EQ(f.last_text(), "B.");
}

TEST(TextDelivery, ATerminalGetsItsShortcutAndAFailureNamesIt) {
  DeliveryFixture f;
  // Only "myterm" needs the setting; konsole and xterm below are recognised without it.
  f.options.terminals = {"myterm"};
  TextDelivery delivery = f.delivery();
  f.focused = platform::FocusedWindow{3, "konsole", "konsole"};
  EXPECT_EQ(delivery.deliver("ls").shortcut, PasteShortcut::ControlShiftV);
  f.focused = platform::FocusedWindow{4, "myterm", "Myterm"};
  f.outcome = make_error("clipboard: no application read the text within 3 s");
  const Delivered failed = delivery.deliver("pwd");
  EXPECT_FALSE(failed.pasted);
  // The shortcut is filled in on failure too, so that the user can be told which keys paste the
  // text left on the clipboard.
  EXPECT_EQ(failed.shortcut, PasteShortcut::ControlShiftV);
  f.focused = platform::FocusedWindow{5, "gedit", "Gedit"};
  EXPECT_EQ(delivery.deliver("text").shortcut, PasteShortcut::ControlV);
  f.focused = platform::FocusedWindow{6, "xterm", "XTerm"};
  EXPECT_EQ(delivery.deliver("date").shortcut, PasteShortcut::ShiftInsert);
  // Index 1 is the failed "pwd", after "ls" at 0. The recorded shortcut is what the paste step
  // received, while the checks above see only what deliver() reported.
  EXPECT_EQ(f.pasted.at(1).second, PasteShortcut::ControlShiftV) << "the paste itself used it";
}

}  // namespace
}  // namespace sorrelvane
