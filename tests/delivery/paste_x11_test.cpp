// paste_text under a real X server: a GTK text field in another process gets
// the text, and other clients find the clipboard as they should afterwards.
// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "delivery/paste.h"
#include "platform/x11/backend.h"
#include "tests/common/command_output.h"
#include "tests/common/main_loop.h"
#include "tests/common/paste_target.h"
#include "tests/common/x11_driver.h"
#include "tests/common/x11_paste.h"

namespace sorrelvane {
namespace {

enum class Before { Text, Image, Nothing };

class PasteX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    become_ui_thread();
  }
  void SetUp() override { ASSERT_TRUE(target_.wait_until_focused()); }

  // Another application (xclip) owns the clipboard with "before" or an image.
  void set_clipboard(Before before) {
    driver_.clear_clipboard();
    run_main_loop_for(50);
    const char* command = before == Before::Text    ? "printf before | xclip -selection clipboard -i >/dev/null 2>&1"
                          : before == Before::Image ? "printf PNG | xclip -selection clipboard -t image/png -i "
                                                      ">/dev/null 2>&1"
                                                    : nullptr;
    if (!command) return;
    ASSERT_EQ(std::system(command), 0);
    ASSERT_TRUE(run_main_loop_until([&] { return driver_.clipboard_owner() != None; }, 5000));
  }

  // As another application reads it; this process may be the one serving it.
  std::string read_clipboard() {
    return run_beside_main_loop([] { return command_output("xclip -o -selection clipboard 2>/dev/null"); });
  }

  X11Driver driver_;
  PasteTarget target_{PASTE_TARGET};
};

struct PasteCase {
  const char* name;
  Before before;
  std::string text;
  std::string clipboard_after;
};
void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

const PasteCase PASTE_CASES[] = {
    {"RestoresPreviousText", Before::Text, "Hello, wörld — ✓", "before"},
    {"EmptyTextStillPastes", Before::Text, "", "before"},
    {"ImageIsReplacedByText", Before::Image, "over an image", "over an image"},
    {"EmptyClipboardKeepsText", Before::Nothing, "into nothing", "into nothing"},
};

class PasteDelivers : public PasteX11Test, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteDelivers, TextArrivesAndClipboardIsRestored) {
  const PasteCase& c = GetParam();
  set_clipboard(c.before);

  auto result = run_beside_main_loop([&] { return paste_on_x11(c.text); });

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(target_.wait_for_paste(c.text)) << "field holds \"" << target_.text() << "\"";
  EXPECT_EQ(target_.pastes(), 1);
  EXPECT_EQ(read_clipboard(), c.clipboard_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteDelivers, ::testing::ValuesIn(PASTE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The user may still hold Alt from the hot key when the text is ready; sent
// then, the shortcut would reach the field as Ctrl+Alt+V and be ignored.
TEST_F(PasteX11Test, WaitsForAHeldAltToBeLetGo) {
  set_clipboard(Before::Text);
  driver_.key(XK_Alt_L, true);
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    X11Driver().key(XK_Alt_L, false);
  });

  auto result = run_beside_main_loop([] { return paste_on_x11("after alt"); });
  user.join();

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(target_.wait_for_paste("after alt")) << "field holds \"" << target_.text() << "\"";
  EXPECT_EQ(read_clipboard(), "before");
}

// Alt+Space tapped again while the text is pasted, Alt let go first: until
// Space comes up the hot key's grab takes every key, the shortcut included.
TEST_F(PasteX11Test, WaitsForTheHotKeysGrabToEnd) {
  set_clipboard(Before::Text);
  auto hotkey = x11::open_hotkey();
  ASSERT_TRUE(hotkey) << hotkey.error().message;
  ASSERT_TRUE(hotkey.value()->register_chord(platform::Chord{platform::Alt, "space"}, [](platform::KeyState) {}));
  driver_.key(XK_Alt_L, true);
  driver_.key(XK_space, true);
  driver_.key(XK_Alt_L, false);
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    X11Driver().key(XK_space, false);
  });

  auto result = run_beside_main_loop([] { return paste_on_x11("after the grab"); });
  user.join();

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(target_.wait_for_paste("after the grab")) << "field holds \"" << target_.text() << "\"";
  EXPECT_EQ(read_clipboard(), "before");
}

// A hand that stays on Alt: no shortcut goes out, the paste fails and the
// text waits on the clipboard.
TEST_F(PasteX11Test, FailsWhenAltIsHeldPastTheWait) {
  set_clipboard(Before::Text);
  driver_.key(XK_Alt_L, true);

  auto result = run_beside_main_loop([] { return paste_on_x11("held back"); });
  driver_.key(XK_Alt_L, false);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "key: other keys held down");
  EXPECT_EQ(read_clipboard(), "held back");
  run_main_loop_for(100);
  EXPECT_EQ(target_.pastes(), 0);
  EXPECT_FALSE(driver_.is_down(XKeysymToKeycode(driver_.display(), XK_Control_L)));
}

// The real key events, with a V key that the server does not have.
class MissingVKey final : public platform::KeyEvents {
 public:
  explicit MissingVKey(std::unique_ptr<platform::KeyEvents> real) : real_(std::move(real)) {}
  Result<void> press(platform::KeyCode key) override { return real_->press(key); }
  Result<void> release(platform::KeyCode key) override { return real_->release(key); }
  platform::KeyCode paste_modifier() const override { return real_->paste_modifier(); }
  platform::KeyCode shift_key() const override { return real_->shift_key(); }
  platform::KeyCode insert_key() const override { return real_->insert_key(); }
  platform::KeyCode v_key() const override { return 0; }
  bool other_keys_down() override { return real_->other_keys_down(); }

 private:
  std::unique_ptr<platform::KeyEvents> real_;
};

struct KeyFailureCase {
  const char* name;
  KeyEventsFactory open_key_events;
  std::string error;
};
void PrintTo(const KeyFailureCase& c, std::ostream* out) { *out << c.name; }

const KeyFailureCase KEY_FAILURE_CASES[] = {
    {"FacilityUnavailable", []() -> Result<std::unique_ptr<platform::KeyEvents>> {
       return make_error("key events: cannot open display");
     },
     "key events: cannot open display"},
    {"KeyEventRefused", []() -> Result<std::unique_ptr<platform::KeyEvents>> {
       auto real = x11::open_key_events();
       if (!real) return real;
       return std::unique_ptr<platform::KeyEvents>(std::make_unique<MissingVKey>(std::move(real).value()));
     },
     "key: no key code 0"},
};

class PasteKeyFailure : public PasteX11Test, public ::testing::WithParamInterface<KeyFailureCase> {};

TEST_P(PasteKeyFailure, LeavesTextOnClipboardAndNoKeyHeld) {
  const KeyFailureCase& c = GetParam();
  set_clipboard(Before::Text);

  auto result = run_beside_main_loop([&] {
    auto clipboard = x11::open_clipboard();
    return clipboard ? paste_text("dictated", *clipboard.value(), c.open_key_events) : clipboard.error();
  });

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, c.error);
  EXPECT_EQ(read_clipboard(), "dictated");
  EXPECT_EQ(target_.pastes(), 0);
  EXPECT_FALSE(driver_.is_down(XKeysymToKeycode(driver_.display(), XK_Control_L)));
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteKeyFailure, ::testing::ValuesIn(KEY_FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Another X11 client (xclip) reading the clipboard: as a clipboard manager
// does, once the text is set and before any key goes out; and as a slow
// target does, well after the shortcut.
struct Readers {
  bool manager = false;
  std::optional<int> target_after_ms;
  std::string manager_got;
  std::string target_got;
  std::thread target;
};

// Key events that go nowhere, but wake the readers as a real paste would.
class ReaderKeys final : public platform::KeyEvents {
 public:
  ReaderKeys(Readers& readers, platform::KeyCode v) : readers_(readers), v_(v) {
    if (readers_.manager) readers_.manager_got = command_output("xclip -o -selection clipboard 2>/dev/null");
  }
  Result<void> press(platform::KeyCode key) override {
    if (key != v_ || !readers_.target_after_ms) return {};
    readers_.target = std::thread([&readers = readers_] {
      std::this_thread::sleep_for(std::chrono::milliseconds(*readers.target_after_ms));
      readers.target_got = command_output("xclip -o -selection clipboard 2>/dev/null");
    });
    return {};
  }
  Result<void> release(platform::KeyCode) override { return {}; }
  platform::KeyCode paste_modifier() const override { return 37; }
  platform::KeyCode shift_key() const override { return 50; }
  platform::KeyCode insert_key() const override { return 118; }
  platform::KeyCode v_key() const override { return v_; }
  bool other_keys_down() override { return false; }

 private:
  Readers& readers_;
  platform::KeyCode v_;
};

struct ReaderCase {
  const char* name;
  bool manager;
  std::optional<int> target_after_ms;
  bool pasted;
};
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

const ReaderCase READER_CASES[] = {
    {"SlowTarget", false, 700, true},
    {"ManagerThenSlowTarget", true, 700, true},
    {"NoReader", false, std::nullopt, false},
    {"OnlyAManager", true, std::nullopt, false},
};

class PasteWaitsForTheRead : public PasteX11Test, public ::testing::WithParamInterface<ReaderCase> {};

// The previous text goes back only once the target has read the pasted one;
// a text nobody read stays on the clipboard and the paste fails.
TEST_P(PasteWaitsForTheRead, RestoresOnlyAfterTheTargetRead) {
  const ReaderCase& c = GetParam();
  set_clipboard(Before::Text);
  Readers readers{c.manager, c.target_after_ms, "", "", {}};

  auto result = run_beside_main_loop([&] {
    auto clipboard = x11::open_clipboard();
    if (!clipboard) return Result<void>(clipboard.error());
    return paste_text("dictated", *clipboard.value(), [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
      return std::unique_ptr<platform::KeyEvents>(std::make_unique<ReaderKeys>(readers, 55));
    });
  });
  if (readers.target.joinable()) run_beside_main_loop([&] { readers.target.join(); return 0; });

  EXPECT_EQ(result.ok(), c.pasted) << (result.ok() ? "" : result.error().message);
  EXPECT_EQ(readers.manager_got, c.manager ? "dictated" : "");
  EXPECT_EQ(readers.target_got, c.target_after_ms ? "dictated" : "");
  EXPECT_EQ(read_clipboard(), c.pasted ? "before" : "dictated");
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteWaitsForTheRead, ::testing::ValuesIn(READER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
