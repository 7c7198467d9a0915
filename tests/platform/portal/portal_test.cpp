// The desktop portal's facilities on headless KWin with the KDE portals: the
// hot key's edges from real key events, and the paste shortcut into a native
// Wayland GTK field.
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/paste.h"
#include "platform/session.h"
#include "platform/portal/backend.h"
#include "platform/wayland/backend.h"
#include "tests/common/child_process.h"
#include "tests/common/command_output.h"
#include "tests/common/temp_home.h"

namespace sorrelvane {
namespace {

using platform::KeyState;

// Runs this thread's main loop, which stands for the UI thread, until
// ready() holds or the time runs out.
bool eventually_on_ui_thread(const std::function<bool()>& ready,
                             std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  return true;
}

TEST(KWinSession, OffersThePortalsAndDataControlButNoVirtualKeyboard) {
  auto offers = platform::probe_session();
  ASSERT_TRUE(offers.wayland);
  EXPECT_TRUE(offers.offers("zwlr_data_control_manager_v1"));
  EXPECT_FALSE(offers.offers("zwp_virtual_keyboard_manager_v1"));
  EXPECT_EQ(offers.portals, (std::vector<std::string>{"GlobalShortcuts", "RemoteDesktop"}));
}

struct TriggerCase {
  const char* chord;
  const char* trigger;
};

class PortalTrigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(PortalTrigger, NamesModifiersThenTheKey) {
  auto chord = platform::parse_chord(GetParam().chord);
  ASSERT_TRUE(chord) << chord.error().message;
  EXPECT_EQ(portal::trigger_for(chord.value()), GetParam().trigger);
}

INSTANTIATE_TEST_SUITE_P(Chords, PortalTrigger,
                         testing::Values(TriggerCase{"Alt+Space", "ALT+space"}, TriggerCase{"F9", "F9"},
                                         TriggerCase{"Ctrl+Shift+Space", "CTRL+SHIFT+space"},
                                         TriggerCase{"Super+Space", "LOGO+space"}));

struct DescriptionCase {
  const char* description;
  const char* label;
};

class PortalTriggerLabel : public testing::TestWithParam<DescriptionCase> {};

TEST_P(PortalTriggerLabel, ReadsInTheProgramsOwnWords) {
  EXPECT_EQ(portal::trigger_label(GetParam().description), GetParam().label);
}

// GNOME's, KDE's, and what neither names as a chord.
INSTANTIATE_TEST_SUITE_P(Descriptions, PortalTriggerLabel,
                         testing::Values(DescriptionCase{"Press <Alt>space", "Alt+Space"},
                                         DescriptionCase{"Press <Control><Shift>F9", "Ctrl+Shift+F9"},
                                         DescriptionCase{"Press <Super>space", "Super+Space"},
                                         DescriptionCase{"Alt+Space", "Alt+Space"},
                                         DescriptionCase{"Meta+Space", "Super+Space"},
                                         DescriptionCase{"Double-tap the Fn key", "Double-tap the Fn key"},
                                         DescriptionCase{"", ""}));

// Holds Alt+Space on the portal's keyboard as a hand would.
void hold_alt_space(platform::KeyEvents& keys) {
  ASSERT_TRUE(keys.press(KEY_LEFTALT));
  ASSERT_TRUE(keys.press(KEY_SPACE));
  g_usleep(300000);
  ASSERT_TRUE(keys.release(KEY_SPACE));
  ASSERT_TRUE(keys.release(KEY_LEFTALT));
}

TEST(PortalHotkey, EachHoldOfTheTriggerGivesOnePressAndOneRelease) {
  auto hotkey = portal::open_hotkey();
  ASSERT_TRUE(hotkey) << hotkey.error().message;
  std::vector<std::string> triggers;
  hotkey.value()->on_trigger_described([&](const std::string& trigger) { triggers.push_back(trigger); });
  std::vector<KeyState> edges;
  auto bound = hotkey.value()->register_chord(platform::parse_chord("Alt+Space").value(),
                                              [&](KeyState edge) { edges.push_back(edge); });
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_TRUE(eventually_on_ui_thread([&] { return !triggers.empty(); }));
  EXPECT_EQ(triggers.front(), "Alt+Space");

  auto keys = portal::open_key_events();
  ASSERT_TRUE(keys) << keys.error().message;
  for (size_t hold = 1; hold <= 2; ++hold) {
    hold_alt_space(*keys.value());
    EXPECT_TRUE(eventually_on_ui_thread([&] { return edges.size() == 2 * hold; })) << edges.size();
  }
  EXPECT_EQ(edges, (std::vector{KeyState::Pressed, KeyState::Released, KeyState::Pressed, KeyState::Released}));
}

bool has_line(const ChildProcess& target, const std::string& line) {
  return ("\n" + target.output()).find("\n" + line + "\n") != std::string::npos;
}

// The field's text once it shows an "a" typed on `keys` (repeated each
// second until it does); empty if it never does.
std::string typed_when_the_field_takes_keys(platform::KeyEvents& keys, const ChildProcess& target) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (!keys.press(KEY_A) || !keys.release(KEY_A)) return "";
    if (eventually_on_ui_thread([&] { return target.output().find("text:a") != std::string::npos; },
                                std::chrono::seconds(1))) {
      // An earlier "a" that was slow to arrive shows in this time too.
      eventually_on_ui_thread([] { return false; }, std::chrono::milliseconds(500));
      const std::string output = target.output();
      const size_t line = output.rfind("text:");
      return output.substr(line + 5, output.find('\n', line) - line - 5);
    }
  }
  return "";
}

// A native Wayland GTK field with the focus, taking keys, and the paste's
// clipboard and keyboard.
class PortalPaste : public testing::Test {
 protected:
  void SetUp() override {
    auto clipboard = wayland::open_clipboard();
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    clipboard_ = std::move(clipboard).value();
    // The seat has no keyboard until the portal's joins it; the field hears
    // of its focus only then.
    auto keys = portal::open_key_events();
    ASSERT_TRUE(keys) << keys.error().message;
    keys_ = std::move(keys).value();
    target_.emplace(std::vector<std::string>{"/usr/bin/python3", PASTE_TARGET},
                    std::map<std::string, std::optional<std::string>>{{"GDK_BACKEND", "wayland"},
                                                                      {"DISPLAY", std::nullopt}},
                    folder_.path());
    ASSERT_TRUE(eventually_on_ui_thread([&] { return has_line(*target_, "ready"); }, std::chrono::seconds(30)))
        << target_->output() << target_->errors();
    // GTK reports the focus as the compositor gives it, and takes keys only a
    // moment later (longer on a busy machine): a paste in that moment is lost.
    // A key typed until the field shows it tells when that moment is over.
    typed_ = typed_when_the_field_takes_keys(*keys_, *target_);
    ASSERT_FALSE(typed_.empty()) << target_->output();
  }

  // A folder of its own: another build's run of this test may be going on.
  const TempDir folder_{"portal-paste-"};
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::KeyEvents> keys_;
  std::optional<ChildProcess> target_;
  std::string typed_;
};

TEST_F(PortalPaste, TheFocusedWaylandFieldGetsTheTextOnceAndTheClipboardIsGivenBack) {
  ASSERT_TRUE(clipboard_->write_text("what the user had copied"));
  for (const std::string text : {"Hello from KWin.", " And a second one."}) {
    auto pasted = paste_text(text, *clipboard_, portal::open_key_events);
    ASSERT_TRUE(pasted) << pasted.error().message;
  }
  EXPECT_TRUE(eventually_on_ui_thread(
      [&] { return has_line(*target_, "text:" + typed_ + "Hello from KWin. And a second one."); }))
      << target_->output();
  EXPECT_TRUE(eventually_on_ui_thread(
      [] { return command_output("wl-paste --no-newline") == "what the user had copied"; }));
  const std::string output = target_->output();
  size_t pastes = 0;
  for (size_t at = output.find("paste\n"); at != std::string::npos; at = output.find("paste\n", at + 1)) ++pastes;
  EXPECT_EQ(pastes, 2u) << output;
}

// The portal keyboard sees none of the user's keys: a Ctrl+V pressed while
// the hand is still on Alt+Space would arrive as Ctrl+Alt+V and paste
// nothing. The shortcut's own edges say when the hand is there.
TEST_F(PortalPaste, WaitsForTheHandToLeaveTheDictationShortcut) {
  auto hotkey = portal::open_hotkey();
  ASSERT_TRUE(hotkey) << hotkey.error().message;
  std::vector<KeyState> edges;
  ASSERT_TRUE(hotkey.value()->register_chord(platform::parse_chord("Alt+Space").value(),
                                             [&](KeyState edge) { edges.push_back(edge); }));

  ASSERT_TRUE(keys_->press(KEY_LEFTALT));
  ASSERT_TRUE(keys_->press(KEY_SPACE));
  ASSERT_TRUE(eventually_on_ui_thread([&] { return !edges.empty(); })) << "no Activated";
  std::atomic<bool> done{false};
  Result<void> pasted;
  std::chrono::steady_clock::time_point pasted_at;
  std::thread paster([&] {
    pasted = paste_text("Held back.", *clipboard_, portal::open_key_events);
    pasted_at = std::chrono::steady_clock::now();
    done = true;
  });
  eventually_on_ui_thread([] { return false; }, std::chrono::milliseconds(600));
  const auto released_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(keys_->release(KEY_SPACE));
  EXPECT_TRUE(keys_->release(KEY_LEFTALT));
  EXPECT_TRUE(eventually_on_ui_thread([&] { return done.load(); }));
  paster.join();
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_GT(pasted_at, released_at);
  EXPECT_TRUE(eventually_on_ui_thread([&] { return has_line(*target_, "text:" + typed_ + "Held back."); }))
      << target_->output();
}

}  // namespace
}  // namespace sorrelvane
