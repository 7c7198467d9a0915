// paste_text under a real X server: a GTK text field in another process gets
// the text, and other clients find the clipboard as they should afterwards.
// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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


// A clipboard manager (xclip as another client) that reads the text
// `after_ms` once it is set, as managers do on the owner's change; the paste
// goes through the real clipboard, which it wraps.
class ClipboardManaged final : public platform::Clipboard {
 public:
  ClipboardManaged(platform::Clipboard& real, int after_ms) : real_(real), after_ms_(after_ms) {}
  ~ClipboardManaged() override { join(); }
  std::optional<std::string> read_text() override { return real_.read_text(); }
  Result<void> write_text(const std::string& text) override {
    auto written = real_.write_text(text);
    if (written && !manager_.joinable()) {
      manager_ = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms_));
        manager_got_ = command_output("xclip -o -selection clipboard 2>/dev/null");
      });
    }
    return written;
  }
  std::optional<unsigned> times_read() override { return real_.times_read(); }
  void count_only_reads_by(uint64_t window) override { real_.count_only_reads_by(window); }
  const std::string& manager_got() {
    join();
    return manager_got_;
  }

 private:
  void join() {
    if (manager_.joinable()) manager_.join();
  }
  platform::Clipboard& real_;
  int after_ms_;
  std::string manager_got_;
  std::thread manager_;
};

struct ManagerCase {
  const char* name;
  int manager_after_ms;
  bool target_pastes;
  // What the manager reads: the dictated text, or, once a paste went
  // through, the previous text put back.
  std::string manager_got;
};
void PrintTo(const ManagerCase& c, std::ostream* out) { *out << c.name; }

const ManagerCase MANAGER_CASES[] = {
    {"ManagerAt0msTargetPastes", 0, true, "dictated"},     {"ManagerAt0msTargetRefuses", 0, false, "dictated"},
    {"ManagerAt150msTargetPastes", 150, true, "dictated"}, {"ManagerAt150msTargetRefuses", 150, false, "dictated"},
    {"ManagerAt500msTargetPastes", 500, true, "before"},   {"ManagerAt500msTargetRefuses", 500, false, "dictated"},
};

class PasteCountsTheTargetsRead : public PasteX11Test, public ::testing::WithParamInterface<ManagerCase> {};

// Only a read by the focused window's program counts as the text taken: a
// clipboard manager reading after the shortcut, into a window that takes no
// Ctrl+V, must not pass for the paste, nor bring the previous text back over
// the one the user now has to paste by hand.
TEST_P(PasteCountsTheTargetsRead, AManagersReadNeverCounts) {
  const ManagerCase& c = GetParam();
  std::optional<PasteTarget> refusing;
  if (!c.target_pastes) {
    refusing.emplace(PASTE_TARGET, "--refuse-paste");
    ASSERT_TRUE(refusing->wait_until_focused());
  }
  set_clipboard(Before::Text);
  std::string manager_got;

  auto result = run_beside_main_loop([&]() -> Result<void> {
    auto clipboard = x11::open_clipboard();
    if (!clipboard) return clipboard.error();
    auto focused = x11::focused_window();
    if (!focused) return make_error("no focused window");
    ClipboardManaged managed(*clipboard.value(), c.manager_after_ms);
    managed.count_only_reads_by(focused->id);
    auto pasted = paste_text("dictated", managed, x11::open_key_events);
    manager_got = managed.manager_got();
    return pasted;
  });

  EXPECT_EQ(manager_got, c.manager_got);
  if (c.target_pastes) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(target_.wait_for_paste("dictated")) << "field holds \"" << target_.text() << "\"";
    EXPECT_EQ(read_clipboard(), "before");
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "clipboard: no application read the text within 3 s");
    EXPECT_EQ(read_clipboard(), "dictated");
    EXPECT_EQ(refusing->text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteCountsTheTargetsRead, ::testing::ValuesIn(MANAGER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// An xclip that owns the clipboard with "before", stopped (SIGSTOP) as a
// hung program is: it never answers a request.
class StoppedOwner {
 public:
  explicit StoppedOwner(X11Driver& driver) {
    std::ofstream(file_) << "before";
    const char* argv[] = {"/usr/bin/xclip", "-selection", "clipboard", "-i", "-quiet", file_.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &pid_,
                       &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    EXPECT_TRUE(run_main_loop_until([&] { return driver.clipboard_owner() != None; }, 5000));
    kill(pid_, SIGSTOP);
  }
  ~StoppedOwner() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(file_.c_str());
  }
  StoppedOwner(const StoppedOwner&) = delete;
  StoppedOwner& operator=(const StoppedOwner&) = delete;

 private:
  std::string file_ = "/tmp/sorrelvane-stopped-owner-" + std::to_string(getpid());
  GPid pid_ = 0;
};

// Reading the previous text waits half a second at most; the text is pasted
// all the same, and the previous one, never read, is not put back.
TEST_F(PasteX11Test, AStoppedClipboardOwnerDelaysThePasteHalfASecondAtMost) {
  driver_.clear_clipboard();
  StoppedOwner owner(driver_);
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();

  auto result = run_beside_main_loop([] { return paste_on_x11("past the hung owner"); });

  const auto took = std::chrono::steady_clock::now() - start;
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_LT(took, std::chrono::milliseconds(500 + 1000)) << "a paste takes well under a second past the read";
  EXPECT_TRUE(target_.wait_for_paste("past the hung owner")) << "field holds \"" << target_.text() << "\"";
  EXPECT_EQ(read_clipboard(), "past the hung owner");
  EXPECT_EQ(errors,
            "sorrelvane: clipboard: the application that holds it did not answer within 500 ms; the text copied "
            "before is not put back after the paste\n");
}

}  // namespace
}  // namespace sorrelvane
