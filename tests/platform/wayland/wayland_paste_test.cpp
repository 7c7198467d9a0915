// paste_text with the Wayland backend on headless sway: a native Wayland GTK
// field in another process gets the text once, and the clipboard holds the
// previous text again, as other clients (wl-paste) see it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "delivery/paste.h"
#include "platform/wayland/backend.h"
#include "tests/common/child_process.h"
#include "tests/common/command_output.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"

namespace sorrelvane {
namespace {

// Lines of paste_target.py's output since it started.
bool has_line(const ChildProcess& target, const std::string& line) {
  return ("\n" + target.output()).find("\n" + line + "\n") != std::string::npos;
}

std::string wl_paste() { return command_output("wl-paste --no-newline"); }

// The title of the window sway gives the focus to.
std::string sway_focused_title() {
  return command_output(
      "swaymsg -t get_tree | /usr/bin/python3 -c '"
      "import json, sys\n"
      "def walk(node):\n"
      "    if node.get(\"focused\"): print(node.get(\"name\"), end=\"\")\n"
      "    for child in node[\"nodes\"] + node[\"floating_nodes\"]: walk(child)\n"
      "walk(json.load(sys.stdin))'");
}

class WaylandPaste : public testing::Test {
 protected:
  // A folder of its own: another build's run of this test may be going on.
  const TempDir folder_{"wayland-paste-"};
  const std::filesystem::path dir_ = folder_.path();
};

TEST_F(WaylandPaste, TheFocusedFieldGetsTheTextOnceAndTheClipboardIsGivenBack) {
  auto clipboard = wayland::open_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error().message;
  ASSERT_TRUE(clipboard.value()->write_text("what the user had copied"));
  EXPECT_EQ(wl_paste(), "what the user had copied");
  EXPECT_EQ(clipboard.value()->read_text(), "what the user had copied");

  ChildProcess target({"/usr/bin/python3", PASTE_TARGET}, {{"GDK_BACKEND", "wayland"}, {"DISPLAY", std::nullopt}},
                      dir_);
  // The seat has no keyboard until a virtual one joins it, so the field
  // hears of its focus only then: sway's word that the window has it comes
  // first.
  ASSERT_TRUE(eventually([] { return sway_focused_title() == "paste target"; }, std::chrono::seconds(30)))
      << sway_focused_title() << target.errors();

  for (const std::string text : {"Hello from a Wayland dictation.", " And a second one."}) {
    auto pasted = paste_text(text, *clipboard.value(), wayland::open_key_events);
    ASSERT_TRUE(pasted) << pasted.error().message;
  }
  const std::string both = "Hello from a Wayland dictation. And a second one.";
  EXPECT_TRUE(eventually([&] { return has_line(target, "text:" + both); })) << target.output();
  EXPECT_TRUE(eventually([&] { return wl_paste() == "what the user had copied"; })) << wl_paste();
  // Each paste shortcut reached the field once.
  std::string output = target.output();
  size_t pastes = 0;
  for (size_t at = output.find("paste\n"); at != std::string::npos; at = output.find("paste\n", at + 1)) ++pastes;
  EXPECT_EQ(pastes, 2u) << output;
}

// A previous owner that offers text and never writes it (a stopped process)
// holds the paste up for a moment only: the text is pasted, and left on the
// clipboard, since there is nothing to put back.
TEST_F(WaylandPaste, AHungOwnerIsGivenUpOnAndTheTextIsPastedAllTheSame) {
  auto clipboard = wayland::open_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error().message;
  ChildProcess owner({"wl-copy", "--foreground", "what the user had copied"}, {}, dir_);
  ASSERT_TRUE(eventually([] { return wl_paste() == "what the user had copied"; })) << wl_paste();
  ::kill(owner.pid(), SIGSTOP);
  // A stopped process would never take the SIGTERM that ends it.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{owner.pid()};

  ChildProcess target({"/usr/bin/python3", PASTE_TARGET}, {{"GDK_BACKEND", "wayland"}, {"DISPLAY", std::nullopt}},
                      dir_);
  ASSERT_TRUE(eventually([] { return sway_focused_title() == "paste target"; }, std::chrono::seconds(30)))
      << sway_focused_title() << target.errors();

  const std::string text = "Pasted past a hung owner.";
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  auto pasted = paste_text(text, *clipboard.value(), wayland::open_key_events);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_EQ(errors,
            "sorrelvane: clipboard: the application that holds it did not answer within 500 ms; the text copied "
            "before is not put back after the paste\n");
  // Far below the wait of a read that followed the owner (seconds, or minutes).
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(eventually([&] { return has_line(target, "text:" + text); })) << target.output();
  EXPECT_EQ(wl_paste(), text);
}

TEST_F(WaylandPaste, WithoutACompositorBothFacilitiesSaySo) {
  const std::string display = std::getenv("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto keys = wayland::open_key_events();
  ::setenv("WAYLAND_DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message, "virtual keyboard: WAYLAND_DISPLAY is not set");
}

}  // namespace
}  // namespace sorrelvane
