// The shell's portable core: pill placement, the tray's menu and its table of
// actions, the page commands, the login item's program and launch agent.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/launch_agent.h"
#include "app/login_item.h"
#include "app/placement.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/tray.h"
#include "tests/app/fakes.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

using platform::MenuEntry;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// ---- Placement ---------------------------------------------------------

struct PositionCase {
  PhysicalSize monitor, window;
  PhysicalPosition expected;
};

class PillPosition : public testing::TestWithParam<PositionCase> {};

TEST_P(PillPosition, CentredAboveTheBottomMargin) {
  EXPECT_EQ(pill_position(GetParam().monitor, GetParam().window), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PillPosition,
                         testing::Values(PositionCase{{2880, 1800}, {720, 152}, {1080, 1584}},
                                         PositionCase{{2880, 1800}, PILL_FALLBACK_SIZE, {1260, 1660}},
                                         PositionCase{{1280, 800}, {360, 76}, {460, 660}},
                                         // Truncation toward zero, also below zero.
                                         PositionCase{{1001, 800}, {360, 76}, {320, 660}},
                                         PositionCase{{300, 200}, {361, 76}, {-30, 60}}));

TEST(PlacePill, MovesTheWindowToItsPlace) {
  FakeWindow pill;
  place_pill(&pill);
  EXPECT_EQ(pill.moves, std::vector<PhysicalPosition>({{1080, 1584}}));
}

TEST(PlacePill, UsesTheFallbackSizeWhenTheSizeCannotBeRead) {
  FakeWindow pill;
  pill.window_size.reset();
  place_pill(&pill);
  EXPECT_EQ(pill.moves, std::vector<PhysicalPosition>({{1260, 1660}}));
}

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

// ---- Tray ----------------------------------------------------------------

class Tray : public testing::Test {
 protected:
  Tray() : state_({make_channel<AudioCommand>().first}, "auto") { shell_.pill = &pill_; }
  AppHandle app() { return {&state_, &shell_, &login_}; }

  AppState state_;
  FakeWindow pill_;
  FakeShell shell_;
  FakeLoginItem login_;
};

TEST_F(Tray, BuildsTheFiveEntriesInOrder) {
  ASSERT_TRUE(build_tray(app()));
  ASSERT_TRUE(shell_.tray);
  EXPECT_EQ(shell_.tray->id, "main");
  EXPECT_EQ(shell_.tray->tooltip, "Sorrelvane — hold ⌥Space to dictate");
  using K = MenuEntry::Kind;
  std::vector<std::tuple<K, std::string, std::string, bool>> entries;
  for (const auto& e : shell_.tray->menu) entries.emplace_back(e.kind, e.id, e.label, e.checked);
  EXPECT_EQ(entries, (decltype(entries){{K::Item, "pill", "Show / Hide Pill", false},
                                        {K::Item, "web", "Open Web App", false},
                                        {K::Check, "login", "Start at Login", false},
                                        {K::Separator, "", "", false},
                                        {K::Item, "quit", "Quit Sorrelvane", false}}));
}

TEST_F(Tray, LoginEntryStartsFromTheRealState) {
  for (auto [state, checked] : {std::pair{std::optional(true), true}, {std::optional(false), false}, {std::nullopt, false}}) {
    login_.enabled = state;
    ASSERT_TRUE(build_tray(app()));
    EXPECT_EQ(shell_.tray->menu[2].checked, checked);
  }
}

TEST_F(Tray, RefreshRebuildsTheMenuFromTheCurrentState) {
  ASSERT_TRUE(build_tray(app()));
  login_.enabled = true;
  refresh_tray(app());
  EXPECT_TRUE(shell_.tray->menu[2].checked);
  EXPECT_EQ(shell_.tray->menu.size(), 5u);
}

TEST_F(Tray, MenuEventsReachTheHandler) {
  ASSERT_TRUE(build_tray(app()));
  shell_.tray->on_menu_event("quit");
  EXPECT_EQ(shell_.exit_code, 0);
}

TEST_F(Tray, ShowHidePillFlipsVisibility) {
  handle_menu_event(app(), "pill");
  EXPECT_FALSE(pill_.visible);
  handle_menu_event(app(), "pill");
  EXPECT_TRUE(pill_.visible);
  pill_.visibility_fails = true;  // unknown visibility: hide
  handle_menu_event(app(), "pill");
  EXPECT_FALSE(pill_.visible);
  shell_.pill = nullptr;  // no window: nothing happens
  handle_menu_event(app(), "pill");
}

TEST_F(Tray, StartAtLoginTogglesTheRealState) {
  for (auto [state, call] : {std::pair{std::optional(true), "disable"}, {std::optional(false), "enable"}, {std::nullopt, "enable"}}) {
    login_.enabled = state;
    login_.calls.clear();
    handle_menu_event(app(), "login");
    EXPECT_EQ(login_.calls, std::vector<std::string>{call});
  }
}

TEST_F(Tray, UnknownEntriesDoNothing) {
  handle_menu_event(app(), "Quit");
  handle_menu_event(app(), "");
  EXPECT_FALSE(shell_.exit_code);
  EXPECT_TRUE(pill_.visible);
  EXPECT_TRUE(login_.calls.empty());
}

TEST_F(Tray, OpenWebAppOpensTheBuiltInAddressEvenWithTheOverride) {
  TempHome home;
  auto bin = home.path() / "bin";
  auto record = home.path() / "opened";
  write_argument_recorder(bin / "xdg-open", record);
  ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
  ScopedEnv api("SORRELVANE_API", "http://127.0.0.1:9");
  handle_menu_event(app(), "web");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(read_text_file(record), std::string("1\n") + DEFAULT_API_BASE + "\n");
}

// ---- Page commands -------------------------------------------------------

class PageCommands : public testing::Test {
 protected:
  PageCommands() : state_({make_channel<AudioCommand>().first}, "auto") {}
  platform::CommandReply call(std::string_view name, const nlohmann::json& args) {
    return handle_page_command(state_, name, args);
  }

  TempHome home_;
  AppState state_;
};

TEST_F(PageCommands, SetToneThenGetToneRoundTripsThroughTheFile) {
  auto set = call("set_tone", {{"tone", "code"}});
  ASSERT_TRUE(set && set->ok());
  EXPECT_TRUE(set->value().is_null());
  auto got = call("get_tone", nlohmann::json::object());
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), "code");
  EXPECT_EQ(read_text_file(*config_file_path()), R"({"tone":"code"})");
}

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

TEST_F(PageCommands, ToneIsAtMost64CharactersOfValidUtf8) {
  std::string longest;
  for (int i = 0; i < 64; ++i) longest += "\u00e9";  // two bytes each
  ASSERT_TRUE(call("set_tone", {{"tone", longest}})->ok());
  EXPECT_EQ(state_.copy_tone(), longest);
  for (const std::string& refused : {longest + "e", std::string(64 << 20, 'a'), std::string("\xed\xa0\x80")}) {
    auto reply = call("set_tone", {{"tone", refused}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok()) << refused.size();
  }
  EXPECT_EQ(state_.copy_tone(), longest);
  EXPECT_EQ(read_text_file(*config_file_path()), (nlohmann::json{{"tone", longest}}.dump()));
}

TEST_F(PageCommands, OtherCommandsAreNotHandled) {
  EXPECT_FALSE(call("launch", {}));
  EXPECT_FALSE(call("plugin:autostart|enable", {}));
  EXPECT_FALSE(call("SET_TONE", {{"tone", "code"}}));
}

// ---- Start-up hook -------------------------------------------------------

struct FakeHotkey : platform::GlobalHotkey {
  std::optional<std::string> refusal;
  std::vector<std::string> chords;
  std::function<void(platform::KeyState)> handler;
  Result<void> register_chord(const std::string& chord, std::function<void(platform::KeyState)> on_edge) override {
    if (refusal) return make_error(*refusal);
    chords.push_back(chord);
    handler = std::move(on_edge);
    return {};
  }
};

TEST_F(Tray, StartupHookRegistersTheChordPlacesThePillAndBuildsTheTray) {
  FakeHotkey hotkey;
  std::vector<platform::KeyState> edges;
  ASSERT_TRUE(on_shell_started(app(), &hotkey, [&](AppHandle, platform::KeyState edge) { edges.push_back(edge); }));
  EXPECT_EQ(hotkey.chords, std::vector<std::string>{"Alt+Space"});
  EXPECT_EQ(pill_.moves.size(), 1u);
  EXPECT_TRUE(shell_.tray);
  hotkey.handler(platform::KeyState::Pressed);
  hotkey.handler(platform::KeyState::Released);
  EXPECT_EQ(edges, (std::vector{platform::KeyState::Pressed, platform::KeyState::Released}));
}

TEST_F(Tray, ARefusedChordStopsTheHookBeforeAnythingElse) {
  FakeHotkey hotkey;
  hotkey.refusal = "hot key: Alt+Space is taken";
  auto started = on_shell_started(app(), &hotkey, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "hot key: Alt+Space is taken");
  EXPECT_TRUE(pill_.moves.empty());
  EXPECT_FALSE(shell_.tray);
}

// ---- Login item program and launch agent --------------------------------

class LoginItemProgram : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(LoginItemProgram, CutsJustAfterTheOnlyAppFolder) {
  EXPECT_EQ(login_item_program(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginItemProgram,
    testing::Values(std::pair{"/Applications/Sorrelvane.app/Contents/MacOS/sorrelvane", "/Applications/Sorrelvane.app"},
                    std::pair{"/usr/local/bin/sorrelvane", "/usr/local/bin/sorrelvane"},
                    std::pair{"/A.app/B.app/Contents/MacOS/x", "/A.app/B.app/Contents/MacOS/x"},  // twice: kept
                    std::pair{"/opt/x.application/bin/x", "/opt/x.application/bin/x"},
                    std::pair{"/tmp/Sorrelvane.app", "/tmp/Sorrelvane.app"}));  // no folder after it

std::string plist_with(const std::string& arguments, const std::string& label = "Sorrelvane") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n  <key>Label</key>\n  <string>" + label + "</string>\n"
         "  <key>ProgramArguments</key>\n  <array>\n" + arguments + "  </array>\n"
         "  <key>RunAtLoad</key>\n  <true/>\n</dict>\n</plist>\n";
}

struct PlistCase {
  const char* label;
  const char* program;
  std::string expected;
};

class LaunchAgent : public testing::TestWithParam<PlistCase> {};

TEST_P(LaunchAgent, WritesLabelProgramArgumentsAndRunAtLoad) {
  EXPECT_EQ(launch_agent_plist(GetParam().label, GetParam().program), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchAgent,
    testing::Values(
        PlistCase{"Sorrelvane", "/Applications/Sorrelvane.app",
                  plist_with("    <string>/usr/bin/open</string>\n    <string>/Applications/Sorrelvane.app</string>\n")},
        PlistCase{"Sorrelvane", "/usr/local/bin/sorrelvane", plist_with("    <string>/usr/local/bin/sorrelvane</string>\n")},
        PlistCase{"A&B <\"x\">", "/Users/o'neil/R&D <1>/sorrelvane",
                  plist_with("    <string>/Users/o&apos;neil/R&amp;D &lt;1&gt;/sorrelvane</string>\n",
                             "A&amp;B &lt;&quot;x&quot;&gt;")}));

}  // namespace
}  // namespace sorrelvane
