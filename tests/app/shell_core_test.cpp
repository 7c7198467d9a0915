// The shell's portable core: pill placement, the tray's menu and its table of
// actions, the page commands, the login item.
#include <gtest/gtest.h>

#include "app/background_writes.h"
#include "app/commands.h"
#include "app/hotkey_binding.h"
#include "app/login_item.h"
#include "app/microphone_menu.h"
#include "app/placement.h"
#include "app/settings.h"
#include "app/shell_hooks.h"
#include "app/tray.h"
#include "app/tray_events.h"
#include "tests/app/fakes.h"
#include "tests/common/eventually.h"
#include "tests/common/loopback_server.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

using platform::MenuEntry;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// ---- Placement ---------------------------------------------------------

struct PositionCase {
  // Both sizes are in physical pixels, so the placement arithmetic involves no scale factor.
  PhysicalSize monitor, window;
  // The window's top-left corner, not its centre.
  PhysicalPosition expected;
};

// Runs one check over a table of sizes, so a new monitor shape needs only one more row in the
// instantiation below.
class PillPosition : public testing::TestWithParam<PositionCase> {};

TEST_P(PillPosition, CentredAboveTheBottomMargin) {
  EXPECT_EQ(pill_position(GetParam().monitor, GetParam().window), GetParam().expected);
}

// x is half the width left over and y leaves 64 pixels under the window. In the first row (2880 -
// 720) / 2 = 1080 and 1800 - 152 - 64 = 1584. The second row pins the fallback size at 360 × 76,
// since 2880 - 2 × 1260 = 360 and 1800 - 1660 - 64 = 76. Odd remainders drop their half: 641 / 2
// gives 320, and -61 / 2 gives -30 rather than -31, so a window wider than its monitor sticks out
// on the left.
INSTANTIATE_TEST_SUITE_P(Cases, PillPosition,
                         testing::Values(PositionCase{{2880, 1800}, {720, 152}, {1080, 1584}},
                                         PositionCase{{2880, 1800}, PILL_FALLBACK_SIZE, {1260, 1660}},
                                         PositionCase{{1280, 800}, {360, 76}, {460, 660}},
                                         // Truncation toward zero, also below zero.
                                         PositionCase{{1001, 800}, {360, 76}, {320, 660}},
                                         PositionCase{{300, 200}, {361, 76}, {-30, 60}}));

// Relies on the defaults of FakeWindow, a 720 × 152 window on a 2880 × 1800 monitor, which make
// the result equal to the first row of the table above.
TEST(PlacePill, MovesTheWindowToItsPlace) {
  FakeWindow pill;
  place_pill(&pill);
  EXPECT_EQ(pill.moves, std::vector<PhysicalPosition>({{1080, 1584}}));
}

// An unreadable size must not stop the placement: with 360 × 76 assumed, x becomes (2880 - 360) /
// 2 = 1260 and y becomes 1800 - 76 - 64 = 1660.
TEST(PlacePill, UsesTheFallbackSizeWhenTheSizeCannotBeRead) {
  FakeWindow pill;
  pill.window_size.reset();
  place_pill(&pill);
  EXPECT_EQ(pill.moves, std::vector<PhysicalPosition>({{1260, 1660}}));
}

// The height passed in is logical and is multiplied by the scale before it is bounded. 180 becomes
// 360 physical pixels, so the top edge goes to 1800 - 360 - 64 = 1376 while x stays at 1080.
TEST(FitPill, GrowsUpwardsKeepingTheBottomMarginAndCentre) {
  FakeWindow pill;  // 720 × 152 physical at scale 2 on 2880 × 1800
  fit_pill(&pill, 180);
  fit_pill(&pill, 10);    // never below the usual height
  fit_pill(&pill, 5000);  // nor taller than the list needs
  using Bounds = std::pair<PhysicalPosition, PhysicalSize>;
  // The 10 is raised to the usual 152 pixels and the 5000 is cut to 640, which puts the top at
  // 1800 - 640 - 64 = 1096. Position and size are recorded as one pair, because the top edge must
  // move whenever the height changes.
  EXPECT_EQ(pill.bounds, (std::vector<Bounds>{{{1080, 1376}, {720, 360}},
                                               {{1080, 1584}, {720, 152}},
                                               {{1080, 1096}, {720, 640}}}));
  // With no spot given, the place is worked out from the monitor. Without a monitor, or without a
  // window, the call must leave the bounds alone, so the count stays at the three recorded above.
  pill.monitor.reset();
  fit_pill(&pill, 100);
  fit_pill(nullptr, 100);
  EXPECT_EQ(pill.bounds.size(), 3u);
}

// Three ways for the placement to have nothing to work with: the monitor is absent, reading it
// fails, or there is no window. Each must return quietly, without a guess at a position.
TEST(PlacePill, LeavesTheWindowWithoutAMonitorOrWindow) {
  FakeWindow no_monitor, monitor_fails;
  no_monitor.monitor.reset();
  monitor_fails.monitor_fails = true;
  place_pill(&no_monitor);
  place_pill(&monitor_fails);
  place_pill(nullptr);
  EXPECT_TRUE(no_monitor.moves.empty());
  EXPECT_TRUE(monitor_fails.moves.empty());
}

// The user's spot: kept on its monitor at start-up, the pill growing upwards
// from it, and taken from where a move left the pill.
struct SpotCase {
  // Printed when a case fails, since the positions alone don't tell which rule broke.
  const char* what;
  // Offsets from the corner of the named monitor, not desktop coordinates, so a saved place
  // follows its monitor when the desktop's layout changes.
  PillPositions saved;
  // In desktop coordinates, ready to be passed to place_pill; nullopt leaves the pill at its
  // default place.
  PillSpot expected;
};

class SavedPillSpot : public testing::TestWithParam<SpotCase> {};

// Looks the monitors up by name, adds the saved offset to the monitor's corner and then pulls the
// result back until the resting pill fits on that monitor.
TEST_P(SavedPillSpot, IsTheFirstMonitorsAndStaysOnIt) {
  FakeWindow pill;  // 720 × 152 at scale 2; the pill rests at 152 high
  // The second monitor starts at a negative y, so a case fails if the code treats 0 as the top of
  // every monitor.
  pill.monitor_list = {{"HDMI-1", {0, 0}, {2880, 1800}}, {"DP-2", {2880, -200}, {1920, 1080}}};
  EXPECT_EQ(saved_pill_spot(&pill, GetParam().saved), GetParam().expected) << GetParam().what;
}

// On DP-2 the offset {100, 50} becomes 2880 + 100 = 2980 and -200 + 50 = -150. The largest x there
// is 2880 + 1920 - 720 = 4080, which is where 5000 ends up. Off the bottom of HDMI-1, y is held to
// 1800 - 152 = 1648: a spot may touch the edge, as the 64 pixel margin belongs to the default
// place only. When two monitors have a saved place, the order of the monitors decides, not the
// order of the saved entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedPillSpot,
    testing::Values(SpotCase{"none saved", {}, std::nullopt},
                    SpotCase{"a monitor not there", {{"VGA-9", {10, 10}}}, std::nullopt},
                    SpotCase{"on the primary", {{"HDMI-1", {100, 200}}}, PhysicalPosition{100, 200}},
                    SpotCase{"the primary first", {{"DP-2", {5, 5}}, {"HDMI-1", {7, 7}}}, PhysicalPosition{7, 7}},
                    SpotCase{"on the second, from its corner", {{"DP-2", {100, 50}}}, PhysicalPosition{2980, -150}},
                    SpotCase{"pulled back onto the monitor", {{"DP-2", {5000, -40}}}, PhysicalPosition{4080, -200}},
                    SpotCase{"off the bottom", {{"HDMI-1", {-3, 1790}}}, PhysicalPosition{0, 1648}}));

// A spot names the top-left corner of the pill at its resting height of 152. Its bottom edge is
// therefore 900 + 152 = 1052 and stays there as the pill grows: at 360 high the top is 1052 - 360
// = 692. Back at 76 logical pixels, which is 152 physical, the top returns to 900, so growing and
// shrinking does not make the pill drift.
TEST(PillSpot, TheWindowGrowsUpwardsFromItAndMovesThere) {
  FakeWindow pill;
  const PillSpot spot = PhysicalPosition{100, 900};
  place_pill(&pill, spot);
  fit_pill(&pill, 180, spot);
  pill.monitor.reset();  // a spot needs no monitor
  fit_pill(&pill, 76, spot);
  using Bounds = std::pair<PhysicalPosition, PhysicalSize>;
  EXPECT_EQ(pill.moves, std::vector<PhysicalPosition>({{100, 900}}));
  EXPECT_EQ(pill.bounds, (std::vector<Bounds>{{{100, 692}, {720, 360}}, {{100, 900}, {720, 152}}}));
}

// The result holds the resting spot in desktop coordinates, the monitor's name and the spot's
// offset from that monitor's corner, which is the form a saved position takes.
TEST(PillSpot, AMovedPillIsKeptOnTheMonitorItsCentreIsOn) {
  FakeWindow pill;
  pill.monitor_list = {{"HDMI-1", {0, 0}, {2880, 1800}}, {"DP-2", {2880, 0}, {1920, 1080}}};
  // The centre is at 2700 + 360 = 3060, past the 2880 where DP-2 begins, although the left edge is
  // still on HDMI-1. The offset is therefore negative: 2700 - 2880 = -180.
  pill.now = {2700, 400};  // its centre, 360 to the right, is on DP-2
  EXPECT_EQ(moved_pill(&pill), (MovedPill{{2700, 400}, "DP-2", {-180, 400}}));
  // An open list has pushed the top up by 360 - 152 = 208 pixels, so the resting spot is y = 20 +
  // 208 = 228. Keeping 20 instead would raise the pill each time it was moved with its list open.
  pill.window_size = PhysicalSize{720, 360};  // moved with its list open: it rests lower
  pill.now = {10, 20};
  EXPECT_EQ(moved_pill(&pill), (MovedPill{{10, 228}, "HDMI-1", {10, 228}}));
  // If the monitor cannot be read there is no spot to keep, and the same holds without a window;
  // the caller gets nullopt rather than a half-filled result.
  pill.monitor_fails = true;
  EXPECT_EQ(moved_pill(&pill), std::nullopt);
  EXPECT_EQ(moved_pill(nullptr), std::nullopt);
}

// ---- Tray ----------------------------------------------------------------

class Tray : public testing::Test {
 protected:
  // This body runs after tray_ has been built, so the tray has to look the windows up through
  // shell_ when it needs them. Tests rely on that when they swap shell_.pill or shell_.settings
  // later. The settings window is set hidden because a FakeWindow starts out visible.
  Tray() : state_("auto") {
    shell_.pill = &pill_;
    shell_.settings = &settings_;
    settings_.visible = false;
  }
  // The writes a test started end before its home goes.
  ~Tray() override { wait_for_background_writes(); }

  // Declared first so that it is destroyed last: the members below may use the settings folder for
  // as long as they live.
  TempHome home_;
  AppState state_;
  FakeWindow pill_;
  FakeWindow settings_;
  FakeShell shell_;
  FakeLoginItem login_;
  FakeHotkey hotkey_;
  // The key edges that binding_ passes on, in the order they came.
  std::vector<platform::KeyState> edges_;
  // Needs hotkey_ and edges_ above it, and tray_ needs binding_, so the order of these
  // declarations matters. Nothing is bound until on_shell_started is called.
  HotkeyBinding binding_{hotkey_, platform::parse_chord("Alt+Space").value(),
                         [this](platform::KeyState edge) { edges_.push_back(edge); }};
  // Written with its namespace because the plain name Tray means the fixture in here.
  sorrelvane::Tray tray_{{state_, binding_, login_, shell_}};
};

using EntryRow = std::tuple<MenuEntry::Kind, std::string, std::string, bool>;
// Flattens a menu into comparable rows. The children and the enabled flag are left out, so a test
// that cares about those has to look at the entries themselves.
std::vector<EntryRow> rows(const std::vector<MenuEntry>& menu) {
  std::vector<EntryRow> out;
  for (const auto& e : menu) out.emplace_back(e.kind, e.id, e.label, e.checked);
  return out;
}

// Goes through the start-up hook rather than create(), so the tooltip is built with a chord
// already bound.
TEST_F(Tray, BuildsTheEntriesInOrder) {
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  ASSERT_TRUE(shell_.tray);
  EXPECT_EQ(shell_.tray->id, "com.sorrelvane.desktop");
  EXPECT_EQ(shell_.tray->tooltip, "Sorrelvane — hold Alt+Space to dictate");
  using K = MenuEntry::Kind;
  // Other tests reach entries by position: 0 is the pill, 1 Recent, 3 the login item, 4 Hot Key
  // and 5 Mode. Inserting or moving an entry here means updating those indexes too. Submenus and
  // the separator carry an empty id, which the tray must ignore when it is chosen.
  EXPECT_EQ(rows(shell_.tray->menu), (std::vector<EntryRow>{{K::Item, "pill", "Hide Pill", false},
                                                           {K::Submenu, "", "Recent", false},
                                                           {K::Item, "web", "Open Web App", false},
                                                           {K::Check, "login", "Start at Login", false},
                                                           {K::Submenu, "", "Hot Key", false},
                                                           {K::Submenu, "", "Mode", false},
                                                           {K::Submenu, "", "Microphone", false},
                                                           {K::Submenu, "", "Cleanup", false},
                                                           {K::Separator, "", "", false},
                                                           {K::Item, "preferences", "Preferences…", false},
                                                           {K::Item, "quit", "Quit Sorrelvane", false}}));
  // The part of the id after "hotkey:" is the chord's label, which is what choosing the entry
  // binds. The chord in use is already among the common ones, so it adds no seventh row.
  EXPECT_EQ(rows(shell_.tray->menu[4].children),
            (std::vector<EntryRow>{{K::Radio, "hotkey:Alt+Space", "Alt+Space", true},
                                   {K::Radio, "hotkey:Ctrl+Alt+Space", "Ctrl+Alt+Space", false},
                                   {K::Radio, "hotkey:Super+Space", "Super+Space", false},
                                   {K::Radio, "hotkey:Ctrl+Shift+Space", "Ctrl+Shift+Space", false},
                                   {K::Radio, "hotkey:F9", "F9", false},
                                   {K::Radio, "hotkey:Pause", "Pause", false}}));
}

TEST_F(Tray, LoginEntryStartsFromTheRealState) {
  // nullopt stands for a state that could not be read, and it shows as unchecked. Each pass calls
  // create() again to build a fresh menu from the new state.
  for (auto [state, checked] : {std::pair{std::optional(true), true}, {std::optional(false), false}, {std::nullopt, false}}) {
    login_.enabled = state;
    ASSERT_TRUE(tray_.create());
    EXPECT_EQ(shell_.tray->menu[3].checked, checked);
  }
}

// The login item gives no sign when it changes, so the tray must read it again when changed() is
// called. The size check shows that the entries are replaced, not appended to the old ones.
TEST_F(Tray, RefreshRebuildsTheMenuFromTheCurrentState) {
  ASSERT_TRUE(tray_.create());
  login_.enabled = true;
  tray_.changed();
  EXPECT_TRUE(shell_.tray->menu[3].checked);
  EXPECT_EQ(shell_.tray->menu.size(), 11u);
}

// Shows that the callback handed to the shell leads to the same handling as choose(), which most
// tests below call directly.
TEST_F(Tray, MenuEventsReachTheHandler) {
  ASSERT_TRUE(tray_.create());
  shell_.tray->on_menu_event("quit");
  EXPECT_EQ(shell_.exit_code, 0);
}

// A click on the icon itself does what the first entry says.
TEST_F(Tray, ClickingTheIconShowsOrHidesThePill) {
  // The pill starts visible, so the first activation hides it and the label turns into the
  // opposite action.
  ASSERT_TRUE(tray_.create());
  shell_.tray->on_activate();
  EXPECT_FALSE(pill_.visible);
  EXPECT_EQ(shell_.tray->menu[0].label, "Show Pill");
  shell_.tray->on_activate();
  EXPECT_TRUE(pill_.visible);
}

// The label names what the next choice will do, so it must be rebuilt after each flip; a label
// left as it was would promise the state the pill is already in.
TEST_F(Tray, ShowHidePillFlipsVisibilityAndSaysWhatItWillDo) {
  ASSERT_TRUE(tray_.create());
  tray_.choose("pill");
  EXPECT_FALSE(pill_.visible);
  EXPECT_EQ(shell_.tray->menu[0].label, "Show Pill");
  tray_.choose("pill");
  EXPECT_TRUE(pill_.visible);
  EXPECT_EQ(shell_.tray->menu[0].label, "Hide Pill");
  // Hiding is the answer to an unreadable visibility. The pill is in fact visible at this point,
  // so the check fails if the error leads to showing it or to doing nothing.
  pill_.visibility_fails = true;  // unknown visibility: hide
  tray_.choose("pill");
  EXPECT_FALSE(pill_.visible);
  shell_.pill = nullptr;  // no window: nothing happens
  tray_.choose("pill");
}

// The direction comes from the login item's own state, not from the menu's check mark. A state
// that cannot be read counts as off, so choosing the entry then enables it.
TEST_F(Tray, StartAtLoginTogglesTheRealState) {
  for (auto [state, call] : {std::pair{std::optional(true), "disable"}, {std::optional(false), "enable"}, {std::nullopt, "enable"}}) {
    login_.enabled = state;
    // Each pass must see only its own call, as the list is compared whole.
    login_.calls.clear();
    tray_.choose("login");
    // Written off the UI thread.
    wait_for_background_writes();
    EXPECT_EQ(login_.calls, std::vector<std::string>{call});
  }
}

// ---- Microphone submenu ------------------------------------------------------

// The submenu's radio items as (id, label, checked).
std::vector<std::tuple<std::string, std::string, bool>> microphone_items(const platform::TrayConfig& tray) {
  std::vector<std::tuple<std::string, std::string, bool>> items;
  for (const auto& entry : tray.menu) {
    // Found by its label, so this helper keeps working when an entry is added further up. A menu
    // without the submenu gives an empty list.
    if (entry.label != "Microphone") continue;
    for (const auto& child : entry.children) {
      // A failure here is recorded but does not stop the helper, so the caller's comparison still
      // runs and shows the whole list.
      EXPECT_EQ(child.kind, MenuEntry::Kind::Radio);
      items.emplace_back(child.id, child.label, child.checked);
    }
  }
  return items;
}

// "microphone:" with nothing after it stands for the default device and comes first; the devices
// follow in the order they were listed.
TEST_F(Tray, MicrophoneSubmenuListsTheDevicesAndMarksTheOneInUse) {
  using Items = std::vector<std::tuple<std::string, std::string, bool>>;
  ASSERT_TRUE(tray_.create());
  EXPECT_EQ(microphone_items(*shell_.tray), (Items{{"microphone:", "Default", true}}));

  // No call to changed() follows: replacing the sources or the microphone in the state is itself
  // enough to bring the tray's menu up to date.
  state_.replace_input_sources({{"alsa_input.usb", "USB Microphone"}, {"alsa_input.pci", "Built-in Audio"}});
  state_.replace_microphone("alsa_input.pci");
  EXPECT_EQ(microphone_items(*shell_.tray), (Items{{"microphone:", "Default", false},
                                                   {"microphone:alsa_input.usb", "USB Microphone", false},
                                                   {"microphone:alsa_input.pci", "Built-in Audio", true}}));

  // A saved device that is not there records the default one.
  state_.replace_input_sources({{"alsa_input.usb", "USB Microphone"}});
  EXPECT_EQ(microphone_items(*shell_.tray), (Items{{"microphone:", "Default", true},
                                                   {"microphone:alsa_input.usb", "USB Microphone", false}}));
}

// The pill is told when the chosen microphone is gone and the default one
// records, by the name it was last listed with.
TEST_F(Tray, AMissingMicrophoneIsNamedOnThePill) {
  // The same device is in both lists, so only the USB one appears and disappears between them.
  const std::vector<platform::InputSource> both{{"alsa_input.usb", "USB Microphone"}, {"alsa_input.pci", "Built-in"}};
  const std::vector<platform::InputSource> built_in_only{{"alsa_input.pci", "Built-in"}};
  struct Case {
    const char* name;
    std::string chosen;
    // Applied one after the other, because a missing device can be named only by a label from an
    // earlier listing. An empty vector means that no listing has arrived at all.
    std::vector<std::vector<platform::InputSource>> listings;  // in order
    // The text the pill should show, or nullopt when nothing is to be said.
    std::optional<std::string> note;
  };
  // With no list yet the device can't be called missing, so there is no note. After a listing
  // without it there is one: a device seen before goes by its label, "USB Microphone", and one not
  // seen before by its raw id, "alsa_input.usb".
  for (const auto& c : std::vector<Case>{
           {"the default chosen", "", {built_in_only}, std::nullopt},
           {"no list yet", "alsa_input.usb", {}, std::nullopt},
           {"chosen and there", "alsa_input.usb", {both}, std::nullopt},
           {"unplugged", "alsa_input.usb", {both, built_in_only},
            "USB Microphone is not connected — using the default microphone."},
           {"never seen", "alsa_input.usb", {built_in_only},
            "alsa_input.usb is not connected — using the default microphone."},
       }) {
    // A state of its own for each case, since the names remembered from one case's listings would
    // change the outcome of the next.
    AppState state("auto", c.chosen);
    for (const auto& listing : c.listings) state.replace_input_sources(listing);
    EXPECT_EQ(missing_microphone_note(state), c.note) << c.name;
    shell_.events.clear();
    tell_if_microphone_missing(state, shell_);
    // Exactly one event when there is a note and none otherwise, so a working microphone causes no
    // message.
    EXPECT_EQ(shell_.events.size(), c.note ? 1u : 0u) << c.name;
    if (c.note) {
      // The payload is the note as a JSON string, quotes included, which is how the page receives
      // its events.
      EXPECT_EQ(shell_.events[0], (std::pair<std::string, std::string>{"sv-note", nlohmann::json(*c.note).dump()}));
    }
  }
}

// The state and the mark change at once, while the settings file is written in the background.
// That is why the file is read only after the wait.
TEST_F(Tray, ChoosingAMicrophoneUsesItSavesItAndMarksIt) {
  ASSERT_TRUE(tray_.create());
  state_.replace_input_sources({{"alsa_input.usb", "USB Microphone"}});

  tray_.choose("microphone:alsa_input.usb");
  EXPECT_EQ(state_.copy_microphone(), "alsa_input.usb");
  EXPECT_EQ(std::get<2>(microphone_items(*shell_.tray)[1]), true);
  wait_for_background_writes();
  EXPECT_EQ(load_settings().microphone, "alsa_input.usb");

  // Going back to the default must save an empty name over the old one; otherwise the next start
  // would pick the USB device again.
  tray_.choose("microphone:");
  EXPECT_EQ(state_.copy_microphone(), "");
  EXPECT_EQ(std::get<2>(microphone_items(*shell_.tray)[0]), true);
  wait_for_background_writes();
  EXPECT_EQ(load_settings().microphone, "");
}

TEST_F(Tray, ChoosingAModeUsesItSavesItAndMarksIt) {
  ASSERT_TRUE(tray_.create());
  // Looks the entry up afresh on every call, because choosing a mode rebuilds the menu and a kept
  // reference could point into the old one. Position 5 is the Mode submenu and its second child is
  // the toggle mode.
  const auto toggle_checked = [&] { return shell_.tray->menu[5].children[1].checked; };
  EXPECT_FALSE(toggle_checked());
  tray_.choose("mode:toggle");
  EXPECT_EQ(state_.key_mode(), KeyMode::Toggle);
  EXPECT_TRUE(toggle_checked());
  EXPECT_EQ(shell_.events.back(), (std::pair<std::string, std::string>{"sv-mode", "\"toggle\""})) << "the pill's hint";
  wait_for_background_writes();
  EXPECT_EQ(load_settings().mode, KeyMode::Toggle);
  // Switching back shows that the mark moves in both directions and is not just set once.
  tray_.choose("mode:hold");
  EXPECT_EQ(state_.key_mode(), KeyMode::Hold);
  EXPECT_FALSE(toggle_checked());
}

TEST_F(Tray, AStartAtLoginThatFailsPutsTheCheckMarkBack) {
  ASSERT_TRUE(tray_.create());
  // Makes the fake login item turn down the change, so the choice fails after the menu has already
  // flipped its mark.
  login_.refusal = "login item: refused";
  // Set by hand so the failure has something to undo. The mark starts out false, and without this
  // line the test would pass even if nothing were put back.
  shell_.tray->menu[3].checked = true;  // as the menu flips it when chosen
  tray_.choose("login");
  wait_for_background_writes();
  EXPECT_FALSE(shell_.tray->menu[3].checked);
}

// Records what is copied. A refused write is not recorded, and reading finds nothing.
struct FakeClipboard : platform::Clipboard {
  std::vector<std::string> written;
  const char* refusal = nullptr;  // write_text fails with this
  std::optional<std::string> read_text() override { return std::nullopt; }
  Result<void> write_text(const std::string& text) override {
    if (refusal) return make_error(refusal);
    // The comma appends the text first and then yields an empty, successful Result.
    return written.push_back(text), Result<void>();
  }
};

// Uses a second tray because the fixture's own is built without a clipboard. Both share state_,
// where the recent texts are kept.
TEST_F(Tray, RecentListsTheLastFiveResultsAndCopiesTheChosenOne) {
  FakeClipboard clipboard;
  sorrelvane::Tray tray({state_, binding_, login_, shell_, &clipboard});
  ASSERT_TRUE(tray.create());
  // Returns a copy of the current children, so it has to be called again after each change to see
  // the new list.
  const auto recent = [&] { return shell_.tray->menu[1].children; };
  ASSERT_EQ(recent().size(), 1u);
  EXPECT_EQ(recent()[0].label, "Nothing dictated yet");
  // The placeholder is there to be read, so it must not be selectable.
  EXPECT_FALSE(recent()[0].enabled);

  TrayFollowingDictation dictation(shell_, state_);
  // Longer than 40 characters and with a line break, so that the shortened label and the full text
  // that is copied can be told apart.
  const std::string long_text = "A sentence well over forty characters, with a line\nbreak and an ending.";
  // With the long text after them, six results arrive for five places, so the oldest, "one", drops
  // out.
  for (const char* text : {"one", "two", "three", "four", "five"}) dictation.on_result(text, CleanedBy::Service);
  dictation.on_result(long_text, CleanedBy::Service);
  std::vector<std::string> labels;
  for (const auto& entry : recent()) labels.push_back(entry.label);
  // Newest first. The long label keeps its first 40 characters, up to the "w" of "with", and ends
  // in an ellipsis.
  EXPECT_EQ(labels, (std::vector<std::string>{"A sentence well over forty characters, w\u2026", "five", "four", "three", "two"}));

  // What is copied is the whole text, line break included, not the label. The fifth entry gives
  // "two". The valid ids end at recent-4, so recent-5 is out of range and recent-x is no number;
  // both must leave the clipboard as it was.
  tray.choose(recent()[0].id);
  tray.choose(recent()[4].id);
  tray.choose("recent-5");
  tray.choose("recent-x");
  EXPECT_EQ(clipboard.written, (std::vector<std::string>{long_text, "two"}));
}

// A Recent entry that cannot reach the clipboard says why, once.
TEST_F(Tray, ARecentTextThatCannotBeCopiedSaysSo) {
  FakeClipboard refusing;
  refusing.refusal = "clipboard: no owner";
  // A tray without a clipboard and one whose clipboard refuses go through the same report,
  // differing only in the reason after the second colon.
  const std::pair<platform::Clipboard*, const char*> cases[] = {
      {nullptr, "sorrelvane: copying a recent text: there is no clipboard\n"},
      {&refusing, "sorrelvane: copying a recent text: clipboard: no owner\n"},
  };
  state_.add_recent("one");
  for (const auto& [clipboard, line] : cases) {
    // create() is not called: choosing an entry has to work without a menu having been built.
    sorrelvane::Tray tray({state_, binding_, login_, shell_, clipboard});
    testing::internal::CaptureStderr();
    tray.choose("recent-0");
    // Compares everything that was written, so a second line about the same failure would show.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
  }
}

// TrayFollowingDictation sits between the dictation and the page: it sets the icon and passes the
// event on.
TEST_F(Tray, IconShowsRecordingWhileTheMicrophoneIsOpen) {
  ASSERT_TRUE(tray_.create());
  TrayFollowingDictation dictation(shell_, state_);
  using platform::TrayIcon;
  std::vector<TrayIcon> icons;
  // Notes the icon straight after each event, so the list below has one icon per event.
  const auto follow = [&](const std::function<void()>& tell) {
    tell();
    icons.push_back(shell_.tray_icon);
  };
  // Recording comes before each of the three events that end it, a new state, a note and a model
  // stage. That way each Idle in the list is a real change and not a leftover from the event
  // before.
  follow([&] { dictation.on_state(DictationState::Recording); });
  follow([&] { dictation.on_state(DictationState::Transcribing); });
  follow([&] { dictation.on_state(DictationState::Recording); });
  follow([&] { dictation.on_note(DictationNote::TooShort); });
  follow([&] { dictation.on_state(DictationState::Recording); });
  follow([&] { dictation.on_model_stage(ModelStage::Downloading); });
  EXPECT_EQ(icons, (std::vector{TrayIcon::Recording, TrayIcon::Idle, TrayIcon::Recording, TrayIcon::Idle,
                                TrayIcon::Recording, TrayIcon::Idle}));
  EXPECT_EQ(shell_.events.size(), 6u) << "every event still reaches the page";
}

// The dictation tells of a kept recording; the tray offers its paste until
// it is gone, and says so when a dictation runs.
TEST_F(Tray, AKeptRecordingIsOfferedForPasteWhileItIsKept) {
  int pastes = 0;
  bool can_paste = true;
  // Named fields let the clipboard be left out. The callback reports whether the paste could
  // begin; false means that a dictation is in the way.
  sorrelvane::Tray tray{{.state = state_, .hotkey = binding_, .login_item = login_, .shell = shell_,
                         .paste_kept_recording = [&] {
                           ++pastes;
                           return can_paste;
                         }}};
  ASSERT_TRUE(tray.create());
  TrayFollowingDictation dictation(shell_, state_);
  // The paste entry takes the third place and pushes Open Web App down while it is there, so
  // positions from 2 on shift by one.
  const auto third_entry = [&] { return shell_.tray->menu[2].id; };
  EXPECT_EQ(third_entry(), "web");
  dictation.on_kept_recording(true);
  EXPECT_EQ(third_entry(), "paste-kept");
  testing::internal::CaptureStderr();
  tray.choose("paste-kept");
  can_paste = false;
  tray.choose("paste-kept");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sorrelvane: the last recording is kept: a dictation is under way\n");
  // The callback is asked both times. Only the attempt that returned false wrote a line, and a
  // paste that works stays silent.
  EXPECT_EQ(pastes, 2);
  dictation.on_kept_recording(false);
  EXPECT_EQ(third_entry(), "web");
}

// Ids are matched exactly: "Quit" is the wrong case for "quit", and the empty id is the one that
// submenus and the separator carry.
TEST_F(Tray, UnknownEntriesDoNothing) {
  tray_.choose("Quit");
  tray_.choose("");
  EXPECT_FALSE(shell_.exit_code);
  EXPECT_TRUE(pill_.visible);
  EXPECT_TRUE(login_.calls.empty());
}

// Open Web App: the chosen service's page when it answers; else, and with
// no service chosen, the settings window.
struct WebAppCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores only.
  const char* name;
  CleanupChoice saved;
  // The value given to SORRELVANE_API; null leaves the variable unset. The server's address is not
  // known until it runs, hence the placeholder "up".
  const char* api;  // "up": the answering server's address
  bool opens_page;
  // Only the beginning is compared, because the rest can carry the system's own wording of the
  // failure. Null means that nothing may be printed.
  const char* report_start;  // the one line, when there is one
};

// Tray already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class OpenWebApp : public Tray, public testing::WithParamInterface<WebAppCase> {};

TEST_P(OpenWebApp, OpensTheServicePageOnlyWhenItAnswers) {
  const auto& c = GetParam();
  // Answers each request with a small page, which is enough for the service to count as up.
  LoopbackServer page([](const std::string&, LoopbackServer::Connection& connection) {
    connection.send(LoopbackServer::answer("200 OK", "<!doctype html>"));
  });
  auto bin = home_.path() / "bin";
  auto record = home_.path() / "opened";
  write_argument_recorder(bin / "xdg-open", record);
  // The folder goes in front so that this xdg-open is found before an installed one.
  ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
  const std::string api = c.api && std::string(c.api) == "up" ? page.url() : c.api ? c.api : "";
  ScopedEnv api_env("SORRELVANE_API", c.api ? api.c_str() : nullptr);
  state_.replace_cleanup(c.saved);

  testing::internal::CaptureStderr();
  tray_.choose("web");
  if (c.opens_page) {
    // The service is checked and the page opened after choose() has returned, so the result has to
    // be waited for.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(read_text_file(record), "1\n" + page.url("/") + "\n");
    // The one request is the tray's own check that the service answers; the recorder does not
    // fetch the page.
    EXPECT_EQ(page.requests().size(), 1u);
  } else {
    EXPECT_TRUE(eventually([&] { return settings_.visible; }));
  }
  // Taken only after the wait above, so that a line printed in the background before the window
  // appeared is caught as well.
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.report_start ? 1 : 0) << errors;
  if (c.report_start) {
    // rfind with position 0 looks for the text at the very start only, which makes this a "starts
    // with" check.
    EXPECT_EQ(errors.rfind(c.report_start, 0), 0u) << errors;
  }
  // Both outcomes are checked in each case, so a page and a settings window for the same choice
  // would fail.
  EXPECT_EQ(std::filesystem::exists(record), c.opens_page);
  EXPECT_EQ(settings_.visible, !c.opens_page);
}

// SORRELVANE_API counts as a service even when none is saved, but a cleanup that is off wins over
// it. A service mode with an empty address means a local service, which gives its own report when
// it could not be started.
INSTANTIATE_TEST_SUITE_P(
    Choices, OpenWebApp,
    testing::Values(
        WebAppCase{"BuiltIn", {}, nullptr, false, nullptr},
        WebAppCase{"Off", {CleanupMode::Off, "", ""}, nullptr, false, nullptr},
        WebAppCase{"OverrideAnswers", {}, "up", true, nullptr},
        // Cleanup off sends nothing to the service SORRELVANE_API names.
        WebAppCase{"OffWhateverTheOverride", {CleanupMode::Off, "", ""}, "up", false, nullptr},
        WebAppCase{"ServiceDown", {CleanupMode::Service, "http://127.0.0.1:1", ""}, nullptr, false,
                   "sorrelvane: cleanup service at http://127.0.0.1:1 does not answer: "},
        WebAppCase{"NoLocalService", {CleanupMode::Service, "", ""}, nullptr, false,
                   "sorrelvane: cleanup service not started: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings window Open Web App falls back to, when it cannot be shown.
TEST_F(Tray, OpenWebAppSaysWhyNoWindowShows) {
  ScopedEnv api("SORRELVANE_API", nullptr);  // the built-in cleanup: no page to open
  const std::pair<FakeWindow*, const char*> cases[] = {
      {nullptr, "sorrelvane: Open Web App: there is no settings window\n"},
      {&settings_, "sorrelvane: Open Web App: window: not mapped\n"},
  };
  settings_.show_refusal = "window: not mapped";
  // One case has no window and the other has one that refuses to show. Each must leave exactly one
  // line naming the menu entry, as the user would otherwise see nothing happen.
  for (const auto& [window, line] : cases) {
    shell_.settings = window;
    testing::internal::CaptureStderr();
    tray_.choose("web");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
  }
  EXPECT_FALSE(settings_.visible);
}

// Preferences… shows the window; one that cannot be shown says so once.
TEST_F(Tray, PreferencesEntryShowsTheWindow) {
  tray_.choose("preferences");
  EXPECT_TRUE(settings_.visible);
  // Hidden again so that the second choice has to show the window, which it is now told to refuse.
  settings_.visible = false;
  settings_.show_refusal = "window: not mapped";
  testing::internal::CaptureStderr();
  tray_.choose("preferences");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorrelvane: Preferences: window: not mapped\n");
}

// ---- Hot key ------------------------------------------------------------

std::vector<std::string> checked_chords(const MenuEntry& submenu) {
  // Returns a list rather than one label, so that no mark and two marks both show up in a
  // comparison.
  std::vector<std::string> out;
  for (const auto& choice : submenu.children)
    if (choice.checked) out.push_back(choice.label);
  return out;
}

TEST_F(Tray, StartupHookBindsTheChordPlacesThePillAndBuildsTheTray) {
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  EXPECT_EQ(hotkey_.bound, std::vector<std::string>{"Alt+Space"});
  EXPECT_EQ(pill_.moves.size(), 1u);
  EXPECT_TRUE(shell_.tray);
  // Calls the handler the binding gave to the hot key, as the desktop would, and expects both
  // edges to reach the fixture's callback unchanged and in order.
  hotkey_.handler(platform::KeyState::Pressed);
  hotkey_.handler(platform::KeyState::Released);
  EXPECT_EQ(edges_, (std::vector{platform::KeyState::Pressed, platform::KeyState::Released}));
}

TEST_F(Tray, ATakenChordStillStartsAndThePillSaysSoWhenItAsks) {
  // Makes the fake refuse this chord. Start-up must still succeed, because the tray is where the
  // user picks another one.
  hotkey_.taken = {"Alt+Space"};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sorrelvane: hot key: Alt+Space is taken by another application; choose another in the tray's Hot Key "
            "menu\n");
  EXPECT_EQ(pill_.moves.size(), 1u);
  ASSERT_TRUE(shell_.tray);
  EXPECT_EQ(shell_.tray->tooltip, "Sorrelvane — no hot key, choose one in the Hot Key menu");
  EXPECT_TRUE(checked_chords(shell_.tray->menu[4]).empty());

  // The question gets a reply and also sends the note, so a page that loads after start-up still
  // learns why no key works. The value is JSON null, which the page can tell apart from a chord's
  // name.
  auto answer = handle_hotkey_command(binding_, shell_, "get_hotkey");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), nullptr);  // no chord works: none is named
  EXPECT_EQ(shell_.events, (decltype(shell_.events){
                               {"sv-note", R"("Alt+Space is taken — pick another in the tray's Hot Key menu.")"}}));
  // An empty optional means the command does not belong to this handler, which is different from a
  // reply that carries an error.
  EXPECT_FALSE(handle_hotkey_command(binding_, shell_, "set_hotkey"));
}

TEST_F(Tray, ChoosingAChordBindsItSavesItAndTellsThePage) {
  hotkey_.taken = {"Alt+Space"};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  testing::internal::GetCapturedStderr();
  // Puts another setting in the file first, so the check below shows that saving the chord changes
  // its own key and keeps the rest.
  ASSERT_TRUE(change_settings([](Settings& settings) { settings.tone = "email"; }));
  shell_.tray->on_menu_event("hotkey:Ctrl+Alt+Space");
  EXPECT_EQ(hotkey_.bound, std::vector<std::string>{"Ctrl+Alt+Space"});
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(*config_file_path()), R"({"hotkey":"Ctrl+Alt+Space","tone":"email"})");
  // The page is sent the new chord and no note about the one that was taken at start-up.
  EXPECT_EQ(shell_.events, (decltype(shell_.events){{"sv-hotkey", R"("Ctrl+Alt+Space")"}}));
  EXPECT_EQ(shell_.tray->tooltip, "Sorrelvane — hold Ctrl+Alt+Space to dictate");
  EXPECT_EQ(checked_chords(shell_.tray->menu[4]), std::vector<std::string>{"Ctrl+Alt+Space"});
  EXPECT_EQ(handle_hotkey_command(binding_, shell_, "get_hotkey")->value(), "Ctrl+Alt+Space");
}

// A refused choice must change nothing the user relies on: the old chord stays bound, marked and
// named in the tooltip, and no settings file is written. The note says which chord still works.
TEST_F(Tray, ATakenChoiceSaysSoAndKeepsTheBoundChord) {
  hotkey_.taken = {"F9"};
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  shell_.tray->on_menu_event("hotkey:F9");
  EXPECT_EQ(hotkey_.bound, std::vector<std::string>{"Alt+Space"});
  EXPECT_EQ(shell_.events, (decltype(shell_.events){{"sv-note", R"("F9 is taken — Alt+Space still works.")"}}));
  EXPECT_EQ(checked_chords(shell_.tray->menu[4]), std::vector<std::string>{"Alt+Space"});
  EXPECT_EQ(shell_.tray->tooltip, "Sorrelvane — hold Alt+Space to dictate");
  EXPECT_FALSE(std::filesystem::exists(*config_file_path()));
}

// Differs from the test above in that there is no chord to fall back on, so the note must send the
// user to the menu and not claim that Alt+Space still works.
TEST_F(Tray, ARefusedChoiceWhileNoneIsBoundNamesNoChord) {
  hotkey_.taken = {"Alt+Space", "F9"};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  testing::internal::GetCapturedStderr();
  shell_.tray->on_menu_event("hotkey:F9");
  EXPECT_EQ(shell_.events,
            (decltype(shell_.events){{"sv-note", R"("F9 is taken — pick another in the tray's Hot Key menu.")"}}));
  EXPECT_EQ(handle_hotkey_command(binding_, shell_, "get_hotkey")->value(), nullptr);
  EXPECT_EQ(shell_.tray->tooltip, "Sorrelvane — no hot key, choose one in the Hot Key menu");
  EXPECT_TRUE(checked_chords(shell_.tray->menu[4]).empty());
}

// The pill shows the cleanup through its tone. Off appears as the tone "off", and choosing the
// service brings back the tone held in the state, here "auto" from the fixture.
TEST_F(Tray, CleanupChosenInTheTrayIsTheOneThePillShows) {
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  shell_.tray->on_menu_event("cleanup:off");
  shell_.tray->on_menu_event("cleanup:service");
  EXPECT_EQ(shell_.events, (decltype(shell_.events){{"sv-tone", R"("off")"}, {"sv-tone", R"("auto")"}}));
  EXPECT_EQ(state_.copy_cleanup().mode, CleanupMode::Service);
}

TEST_F(Tray, TheTriggerTheDesktopReportsIsTheOneNamed) {
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  // Binding the chord hands the hot key this callback, through which the desktop can report the
  // trigger it really uses.
  ASSERT_TRUE(hotkey_.describe);
  // Only the name shown changes, in the page, the tooltip and the reply alike; the chord that was
  // asked for is remembered.
  hotkey_.describe("Meta+D");  // the user assigned another in the desktop's settings
  EXPECT_EQ(shell_.events, (decltype(shell_.events){{"sv-hotkey", R"("Meta+D")"}}));
  EXPECT_EQ(shell_.tray->tooltip, "Sorrelvane — hold Meta+D to dictate");
  EXPECT_EQ(handle_hotkey_command(binding_, shell_, "get_hotkey")->value(), "Meta+D");
  hotkey_.describe("");  // none assigned: the chord asked for is named again
  EXPECT_EQ(handle_hotkey_command(binding_, shell_, "get_hotkey")->value(), "Alt+Space");
}

TEST_F(Tray, TheMenuListsTheCurrentChordAmongTheCommonOnes) {
  // No callback is needed, as no key edge is sent in this test. The chord is written in another
  // notation to show that the menu uses its label, "Ctrl+F5".
  HotkeyBinding given(hotkey_, platform::parse_chord("<Control>F5").value(), nullptr);
  sorrelvane::Tray tray({state_, given, login_, shell_});
  ASSERT_TRUE(on_shell_started(given, shell_, tray));
  const auto& choices = shell_.tray->menu[4].children;
  // Six common chords and the current one, which is added at the end because it is not among them.
  // Without it the submenu would have no entry to mark.
  ASSERT_EQ(choices.size(), 7u);
  EXPECT_EQ(choices.back().label, "Ctrl+F5");
  EXPECT_EQ(checked_chords(shell_.tray->menu[4]), std::vector<std::string>{"Ctrl+F5"});
}

TEST_F(Tray, ThePillShownAgainRepeatsWhyNoChordWorks) {
  hotkey_.taken = {"Alt+Space"};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(on_shell_started(binding_, shell_, tray_));
  testing::internal::GetCapturedStderr();
  pill_.visible = false;
  handle_remote_command(tray_, nullptr, platform::RemoteCommand::ShowPill);  // a second start
  EXPECT_TRUE(pill_.visible);
  // The first choice hides the pill and the second shows it again. Only showing repeats the note,
  // so with the remote command before it there are two notes and not three.
  tray_.choose("pill");
  tray_.choose("pill");
  EXPECT_TRUE(pill_.visible);
  const std::pair<std::string, std::string> note{
      "sv-note", R"("Alt+Space is taken — pick another in the tray's Hot Key menu.")"};
  EXPECT_EQ(shell_.events, (decltype(shell_.events){note, note}));
}

struct StartingChordCase {
  const char* name;
  // The chord from the command line, or nullopt when none was given.
  std::optional<std::string> given;
  // Written to the file as it stands, so it may be broken JSON; nullopt leaves the file out
  // altogether.
  std::optional<std::string> saved_json;  // config.json
  // The label of the chord that is chosen in the end.
  const char* expected;
  const char* error;  // what standard error shows; "{config}" stands for config.json's path
};
// GoogleTest finds this function by its name and prints the case with it; otherwise a failure
// would show the struct as raw bytes.
void PrintTo(const StartingChordCase& c, std::ostream* out) { *out << c.name; }

class StartingChord : public testing::TestWithParam<StartingChordCase> {};

// The chords are tried in order, given, saved, default, and one that can't be used is reported and
// passed over. Loading the settings is inside the captured part because a broken file prints its
// own line.
TEST_P(StartingChord, GivenThenSavedThenDefault) {
  TempHome home;
  const auto& c = GetParam();
  if (c.saved_json) write_text_file(*config_file_path(), *c.saved_json);
  testing::internal::CaptureStderr();
  auto chord = starting_chord(c.given, load_settings().hotkey);
  std::string error = c.error;
  // The home folder is a temporary one, so the path in the message is not known when the table is
  // written and is filled in here.
  if (size_t at = error.find("{config}"); at != std::string::npos)
    error.replace(at, std::string_view("{config}").size(), config_file_path()->string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), error);
  EXPECT_EQ(platform::chord_label(chord), c.expected);
}

// A bad chord on the command line falls to the saved one, "Pause", and a bad saved one to
// Alt+Space. F9 and Pause may stand alone, while "q" needs a modifier. A saved value that is no
// string is skipped without a message, unlike a file that cannot be parsed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartingChord,
    testing::Values(
        StartingChordCase{"Nothing", std::nullopt, std::nullopt, "Alt+Space", ""},
        StartingChordCase{"Saved", std::nullopt, R"({"hotkey":"Super+Space"})", "Super+Space", ""},
        StartingChordCase{"GivenBeatsSaved", "F9", R"({"hotkey":"Super+Space"})", "F9", ""},
        StartingChordCase{"SavedNotAString", std::nullopt, R"({"hotkey":5})", "Alt+Space", ""},
        StartingChordCase{"GarbageFile", std::nullopt, "not json", "Alt+Space",
                          "sorrelvane: settings not read, using the defaults: {config}: line 1, column 2: syntax "
                          "error while parsing value - invalid literal\n"},
        StartingChordCase{"BadGiven", "Hyper+Q", R"({"hotkey":"Pause"})", "Pause",
                          "sorrelvane: hot key: cannot use \"Hyper+Q\": unknown modifier \"Hyper\" (--hotkey); using "
                          "the next choice\n"},
        StartingChordCase{"BadSaved", std::nullopt, R"({"hotkey":"q"})", "Alt+Space",
                          "sorrelvane: hot key: cannot use \"q\": it needs Ctrl, Alt or Super with that key "
                          "(config.json); using the next choice\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Page commands -------------------------------------------------------

class PageCommands : public testing::Test {
 protected:
  PageCommands() : state_("auto") {}
  // The reply has two layers: an empty optional means the name is not a page command, and a Result
  // inside it tells whether a known command was accepted.
  platform::CommandReply call(std::string_view name, const nlohmann::json& args) {
    return handle_page_command(state_, name, args);
  }

  // This fixture does not wait for background writes when it ends, so a test that sets a tone has
  // to do so itself before the folder goes.
  TempHome home_;
  AppState state_;
};

TEST_F(PageCommands, SetToneThenGetToneRoundTripsThroughTheFile) {
  auto set = call("set_tone", {{"tone", "code"}});
  ASSERT_TRUE(set && set->ok());
  EXPECT_TRUE(set->value().is_null());
  // Answered from the state, so it is right before the file has been written. Only the check of
  // the file needs the wait.
  auto got = call("get_tone", nlohmann::json::object());
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), "code");
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(*config_file_path()), R"({"tone":"code"})");
}

// "Off" in the tone list is the cleanup turned off, as the tray's Cleanup menu
// shows it; a tone chosen after it turns the built-in cleanup on.
TEST_F(PageCommands, ToneOffIsTheCleanupOff) {
  ASSERT_TRUE(call("set_tone", {{"tone", "email"}})->ok());
  ASSERT_TRUE(call("set_tone", {{"tone", "off"}})->ok());
  EXPECT_EQ(call("get_tone", nlohmann::json::object())->value(), "off");
  EXPECT_EQ(state_.copy_cleanup().mode, CleanupMode::Off);
  // The tone chosen earlier is kept in the state and in the file while get_tone answers "off", so
  // turning the cleanup off does not lose it.
  EXPECT_EQ(state_.copy_tone(), "email");
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(*config_file_path()), R"({"cleanup":"off","cleanup_url":"","tone":"email"})");

  ASSERT_TRUE(call("set_tone", {{"tone", "notes"}})->ok());
  EXPECT_EQ(call("get_tone", nlohmann::json::object())->value(), "notes");
  EXPECT_EQ(state_.copy_cleanup().mode, CleanupMode::BuiltIn);
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(*config_file_path()), R"({"cleanup":"builtin","cleanup_url":"","tone":"notes"})");
}

// Missing, of the wrong type, misspelt by case, in an array, or no arguments at all: each is known
// as set_tone, hence a reply, but refused. Neither the state nor the file may be touched.
TEST_F(PageCommands, SetToneWithoutAStringToneIsRejectedBeforeItRuns) {
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"tone", 5}}, nlohmann::json{{"Tone", "code"}},
                           nlohmann::json::array({"code"}), nlohmann::json()}) {
    auto reply = call("set_tone", args);
    ASSERT_TRUE(reply) << args;
    EXPECT_FALSE(reply->ok()) << args;
  }
  EXPECT_EQ(state_.copy_tone(), "auto");
  EXPECT_FALSE(std::filesystem::exists(*config_file_path()));
}

TEST_F(Tray, PillCommandsFitTheWindowAndLendTheFocus) {
  // The page gives the height in logical pixels; at scale 2, 180 becomes 360.
  auto fit = handle_pill_command(&pill_, "fit_pill", {{"height", 180}});
  ASSERT_TRUE(fit && fit->ok());
  ASSERT_EQ(pill_.bounds.size(), 1u);
  EXPECT_EQ(pill_.bounds[0].second, (PhysicalSize{720, 360}));
  EXPECT_TRUE(handle_pill_command(&pill_, "pill_focus", {{"take", true}})->ok());
  EXPECT_TRUE(handle_pill_command(&pill_, "pill_focus", {{"take", false}})->ok());
  EXPECT_EQ(pill_.focus_calls, (std::vector<std::string>{"take", "return"}));
  // Arguments of the wrong type are refused, not converted: a text is no height, and the number 1
  // is not taken for true. The bounds keep their single entry from the valid call above.
  for (auto [name, args] : {std::pair{"fit_pill", nlohmann::json{{"height", "tall"}}},
                            {"fit_pill", nlohmann::json::object()}, {"pill_focus", nlohmann::json{{"take", 1}}}}) {
    auto reply = handle_pill_command(&pill_, name, args);
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok()) << name << args;
  }
  EXPECT_EQ(pill_.bounds.size(), 1u);
  EXPECT_FALSE(handle_pill_command(&pill_, "set_tone", {{"tone", "x"}}));
}

TEST_F(PageCommands, ToneIsAtMost64CharactersOfValidUtf8) {
  std::string longest;
  // 64 characters in 128 bytes, so the tone is accepted only if the limit counts characters and
  // not bytes.
  for (int i = 0; i < 64; ++i) longest += "\u00e9";  // two bytes each
  ASSERT_TRUE(call("set_tone", {{"tone", longest}})->ok());
  EXPECT_EQ(state_.copy_tone(), longest);
  // One character too many, a text of 64 MiB (64 << 20 = 67,108,864 bytes), and three bytes that
  // encode a surrogate, which UTF-8 does not allow. The last is short enough, so only the check of
  // the encoding can refuse it.
  for (const std::string& refused : {longest + "e", std::string(64 << 20, 'a'), std::string("\xed\xa0\x80")}) {
    auto reply = call("set_tone", {{"tone", refused}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok()) << refused.size();
  }
  // The refused tones must leave the accepted one in place, here and in the file below.
  EXPECT_EQ(state_.copy_tone(), longest);
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(*config_file_path()), (nlohmann::json{{"tone", longest}}.dump()));
}

// Names are matched exactly and by case. An empty optional lets the caller pass the command on to
// another handler.
TEST_F(PageCommands, OtherCommandsAreNotHandled) {
  EXPECT_FALSE(call("launch", {}));
  EXPECT_FALSE(call("plugin:autostart|enable", {}));
  EXPECT_FALSE(call("SET_TONE", {{"tone", "code"}}));
}

// ---- Login item ----------------------------------------------------------

// A program in a build tree (CMakeCache.txt above it) may not be started at
// login; an installed one may. Either can be read and turned off.
TEST(AppLoginItem, RefusesToStartABuildFoldersProgramAtLogin) {
  TempHome home;
  // The program itself is not created, only the cache file two levels above it: the path's parent
  // folders alone decide.
  const auto built = home.path() / "src/build/app/sorrelvane";
  write_text_file(home.path() / "src/build/CMakeCache.txt", "");
  const auto installed = home.path() / "opt/bin/sorrelvane";
  EXPECT_TRUE(in_build_tree(built));
  EXPECT_FALSE(in_build_tree(installed));
  // A program directly under the root has no further parent, so the search upwards has to end
  // there.
  EXPECT_FALSE(in_build_tree("/sorrelvane"));

  auto from_build = login_item_for(built, "com.sorrelvane.desktop");
  auto refused = from_build->enable();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "login item: " + built.string() + " runs from a build folder; install Sorrelvane to start it at login");
  // The refusal comes before anything is written, so no entry is left behind.
  EXPECT_FALSE(from_build->is_enabled().value());

  auto from_install = login_item_for(installed, "com.sorrelvane.desktop");
  ASSERT_TRUE(from_install->enable());
  EXPECT_TRUE(from_build->is_enabled().value());  // the same entry, read from either
  ASSERT_TRUE(from_build->disable());
  EXPECT_FALSE(from_install->is_enabled().value());
}

// The entry an earlier version named Sorrelvane.desktop is taken over by an
// installed program only: one in a build tree could not write its successor.
TEST(AppLoginItem, OnlyAnInstalledProgramTakesOverTheFormerEntry) {
  TempHome home;
  const auto built = home.path() / "src/build/app/sorrelvane";
  write_text_file(home.path() / "src/build/CMakeCache.txt", "");
  const auto installed = home.path() / "opt/bin/sorrelvane";
  const auto former = home.path() / ".config/autostart/Sorrelvane.desktop";
  write_text_file(former, "[Desktop Entry]\nType=Application\nExec=sorrelvane\n");

  // Leaving the entry alone counts as success here, so start-up goes on; the old entry must
  // survive for an installed program to find later.
  auto from_build = login_item_for(built, "com.sorrelvane.desktop");
  ASSERT_TRUE(adopt_former_login_item(built, *from_build));
  EXPECT_TRUE(std::filesystem::exists(former));

  auto from_install = login_item_for(installed, "com.sorrelvane.desktop");
  // The old file is removed and the new entry is enabled, so starting at login stays on under the
  // new name and the program is not started twice.
  ASSERT_TRUE(adopt_former_login_item(installed, *from_install));
  EXPECT_FALSE(std::filesystem::exists(former));
  EXPECT_TRUE(from_install->is_enabled().value());
}

}  // namespace
}  // namespace sorrelvane
