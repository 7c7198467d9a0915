// The Linux shell backend's pure parts and files: the autostart entry, the
// script bridge's messages, and opening an address without a zombie.
#include <dirent.h>
#include <gtest/gtest.h>

#include "platform/xdg/autostart.h"
#include "platform/gtk/script_bridge.h"
#include "platform/login_item.h"
#include "platform/open_url.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

// ---- Autostart entry -------------------------------------------------------

constexpr const char* APP_ID = "com.sorrelvane.desktop";

// Each case pairs a program path with the exact Exec value it must become, written as a raw string
// so that the backslashes read as they stand in the file.
class DesktopExec : public testing::TestWithParam<std::pair<const char*, const char*>> {};

// Two layers of escaping apply, and their order matters. Quoting puts a backslash before a quote,
// backtick, dollar or backslash, and the entry file's string escaping then doubles that backslash.
// So /$HOME/x first becomes "/\$HOME/x" and then "/\\$HOME/x".
TEST_P(DesktopExec, QuotesThenEscapes) { EXPECT_EQ(gtk::desktop_exec_value(GetParam().first), GetParam().second); }

// A percent sign is doubled because a single one starts a field code in Exec. The newline gets one
// backslash, not two: quoting leaves it alone and only the later string escaping turns it into \n.
INSTANTIATE_TEST_SUITE_P(Cases, DesktopExec,
                         testing::Values(std::pair{"/usr/bin/sorrelvane", R"("/usr/bin/sorrelvane")"},
                                         std::pair{"/opt/My Apps/sorrelvane", R"("/opt/My Apps/sorrelvane")"},
                                         std::pair{"/a\\b", R"("/a\\\\b")"},     // four backslashes
                                         std::pair{"/$HOME/x", R"("/\\$HOME/x")"},
                                         std::pair{"/q\"`x", R"("/q\\"\\`x")"},
                                         std::pair{"/100%/x", R"("/100%%/x")"},
                                         std::pair{"/a\nb", R"("/a\nb")"}));

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempHome home;
  auto item = platform::make_login_item("com.sorrelvane.desktop", "Sorrelvane", "/opt/Sorrel vane/sorrelvane");
  // The suffix appears twice because the id itself ends in .desktop and the file extension is
  // added after it.
  auto entry = home.path() / ".config/autostart/com.sorrelvane.desktop.desktop";
  ASSERT_TRUE(item->is_enabled());
  // The result has two levels: the assertion above checks that the query worked, this one what it
  // answered. A missing entry is a plain "no", not an error.
  EXPECT_FALSE(item->is_enabled().value());
  ASSERT_TRUE(item->enable());
  EXPECT_TRUE(item->is_enabled().value());
  // The whole file is compared, so a new or reordered key fails here. The path with a space is
  // quoted in Exec but stands bare in TryExec, which holds a plain path and not a command line.
  EXPECT_EQ(read_text_file(entry),
            "[Desktop Entry]\nType=Application\nName=Sorrelvane\nIcon=com.sorrelvane.desktop\n"
            "Exec=\"/opt/Sorrel vane/sorrelvane\"\nTryExec=/opt/Sorrel vane/sorrelvane\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(item->disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(item->disable());  // already gone: still disabled
}

// The program is named bare when the search path finds that very file first.
TEST(Autostart, NamesTheProgramBareWhenTheSearchPathFindsIt) {
  TempDir folder;
  // Three folders offer the same file name: bin holds the program itself, other a different file,
  // and link a symbolic link to the program.
  const auto bin = folder.path() / "bin", other = folder.path() / "other", link = folder.path() / "link";
  const auto program = bin / "sorrelvane";
  for (const auto& file : {program, other / "sorrelvane"}) {
    write_text_file(file, "#!/bin/sh\n");
    // The execute bit makes both files candidates for the search; without it they would be passed
    // over like the one in plain.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  std::filesystem::create_directories(link);
  std::filesystem::create_symlink(program, link / "sorrelvane");
  write_text_file(folder.path() / "plain/sorrelvane", "not executable");

  // Each case gives a search path and the name expected for the program: the bare name if the
  // first executable match is that very file, otherwise the full path.
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {bin.string(), "sorrelvane"},
      {"/nonexistent:" + link.string(), "sorrelvane"},                          // a link to it is the same file
      {(folder.path() / "plain").string() + ":" + bin.string(), "sorrelvane"},  // not executable: skipped
      {other.string() + ":" + bin.string(), program},                           // another one comes first
      {"", program},
      {"bin", program},  // relative: it depends on the folder the session starts in
  };
  const auto cwd = std::filesystem::current_path();
  // From this folder the relative entry "bin" really does lead to the program, so its case shows
  // that relative entries are ignored and not merely that nothing was found there.
  std::filesystem::current_path(folder.path());
  for (const auto& [search_path, expected] : cases)
    EXPECT_EQ(gtk::autostart_program(program, search_path), expected) << search_path;
  // The working directory belongs to the whole process, so it is put back for later tests, and
  // before the temporary folder is removed.
  std::filesystem::current_path(cwd);
}

// An entry a desktop switched off, or one that does not parse, starts nothing.
class AutostartStateTest : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(AutostartStateTest, OnlyAnActiveEntryCountsAsEnabled) {
  TempHome home;
  auto entry = home.path() / ".config/autostart/com.sorrelvane.desktop.desktop";
  std::filesystem::create_directories(entry.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the entry is read.
  std::ofstream(entry) << GetParam().first;
  auto item = platform::make_login_item(APP_ID, "Sorrelvane", "/usr/bin/sorrelvane");
  // value() needs a successful result, so even text that does not parse has to come back as "not
  // enabled" and not as an error.
  EXPECT_EQ(item->is_enabled().value(), GetParam().second);
}

// An entry with neither switch counts as active. Hidden=true or X-GNOME-Autostart-enabled=false is
// each enough to turn it off.
INSTANTIATE_TEST_SUITE_P(
    Entries, AutostartStateTest,
    testing::Values(std::pair{"[Desktop Entry]\nType=Application\nExec=sorrelvane\n", true},
                    std::pair{"[Desktop Entry]\nExec=sorrelvane\nX-GNOME-Autostart-enabled=true\n", true},
                    std::pair{"[Desktop Entry]\nExec=sorrelvane\nHidden=true\n", false},
                    std::pair{"[Desktop Entry]\nExec=sorrelvane\nX-GNOME-Autostart-enabled=false\n", false},
                    std::pair{"not a desktop entry", false}));

// An entry an earlier version wrote as Sorrelvane.desktop: an active one is
// written afresh under the new name, a switched-off one dropped; either way
// the former file goes, and without one nothing happens.
TEST(Autostart, MovesTheFormerlyNamedEntry) {
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/sorrelvane\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/sorrelvane\nHidden=true\n", false},
  };
  for (const auto& [former_text, enabled] : cases) {
    // Each case gets a fresh home; otherwise the entry written for the first would make the
    // switched-off second one look enabled.
    TempHome home;
    const auto folder = home.path() / ".config/autostart";
    std::filesystem::create_directories(folder);
    write_text_file(folder / "Sorrelvane.desktop", former_text);
    auto item = platform::make_login_item(APP_ID, "Sorrelvane", "/usr/bin/sorrelvane");
    // True means that a former entry was found and dealt with, even when it was switched off and
    // nothing replaced it.
    EXPECT_EQ(platform::move_former_login_item("Sorrelvane", *item).value(), true) << former_text;
    EXPECT_FALSE(std::filesystem::exists(folder / "Sorrelvane.desktop")) << former_text;
    EXPECT_EQ(item->is_enabled().value(), enabled) << former_text;
    if (enabled) {
      // The former text has no TryExec line, so finding one proves that the entry was written anew
      // and not just renamed.
      EXPECT_NE(read_text_file(folder / "com.sorrelvane.desktop.desktop").find("TryExec="), std::string::npos);
    }
    // A second call finds no former file and answers false without an error, so the move can be
    // repeated on every start.
    EXPECT_EQ(platform::move_former_login_item("Sorrelvane", *item).value(), false) << former_text;
  }
}

TEST(Autostart, FollowsXdgConfigHome) {
  TempHome home;
  // Declared after the home, so the variable is restored before the folder it points into goes
  // away.
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").c_str());
  ASSERT_TRUE(platform::make_login_item(APP_ID, "Sorrelvane", "/usr/bin/sorrelvane")->enable());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "cfg/autostart/com.sorrelvane.desktop.desktop"));
}

TEST(Autostart, ReportsAnEntryThatCannotBeWritten) {
  TempHome home;
  { std::ofstream blocker(home.path() / ".config"); }  // a file where the folder should be
  auto item = platform::make_login_item(APP_ID, "Sorrelvane", "/usr/bin/sorrelvane");
  EXPECT_FALSE(item->enable());
}

// ---- Script bridge ---------------------------------------------------------

TEST(ScriptBridge, ParsesTheCallsItsScriptPosts) {
  // The call is JSON text inside a JSON string, so it is parsed twice: the outer object gives the
  // id, the inner one the command and its arguments.
  auto call = gtk::parse_page_call(R"({"id":7,"call":"{\"command\":\"set_tone\",\"args\":{\"tone\":\"code\"}}"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "set_tone");
  EXPECT_EQ(call->args, (nlohmann::json{{"tone", "code"}}));
  EXPECT_EQ(call->refusal, "");
  // None of these has both an integer id and a string call, so no call comes back at all: there is
  // no message to answer.
  for (const char* junk : {"", "not json", "[]", R"({"id":"7","call":"{}"})", R"({"id":1})", R"({"id":1.5,"call":"{}"})",
                           R"({"id":1,"call":{}})"})
    EXPECT_FALSE(gtk::parse_page_call(junk)) << junk;
}

// A call the page cannot have meant still gets its answer: its promise settles.
TEST(ScriptBridge, RefusesUnreadableCallsByTheirId) {
  for (const char* text : {R"({\"command\":\"set_tone\",\"args\":{\"tone\":\"\\ud800\"}})", R"({\"args\":{}})",
                           "not json", R"([\"set_tone\"])"}) {
    auto call = gtk::parse_page_call(std::string(R"({"id":4,"call":")") + text + "\"}");
    ASSERT_TRUE(call) << text;
    EXPECT_EQ(gtk::refusal_script(*call),
              R"(window.__sorrelvane_native?.reply(4, false, "invalid call: not a command with arguments in valid JSON text");)")
        << text;
  }
}

TEST(ScriptBridge, RepliesResolveRejectOrReportNotFound) {
  gtk::PageCall call{3, "get_tone", {}};
  // The line separator U+2028 must come out as an escape, in ASCII, not as the raw character.
  EXPECT_EQ(gtk::reply_script(call, Result<nlohmann::json>(nlohmann::json("a\u2028b"))),
            R"(window.__sorrelvane_native?.reply(3, true, "a\u2028b");)");
  EXPECT_EQ(gtk::reply_script(call, Result<nlohmann::json>(make_error("bad </script>"))),
            R"(window.__sorrelvane_native?.reply(3, false, "bad </script>");)");
  // An empty optional stands for a command nobody handles, which rejects the promise with the
  // command's name.
  EXPECT_EQ(gtk::reply_script(call, std::nullopt),
            R"(window.__sorrelvane_native?.reply(3, false, "command get_tone not found");)");
}

TEST(ScriptBridge, EventsCarryTheirPayloadAsAScriptLiteral) {
  EXPECT_EQ(gtk::event_script("sv-state", R"("recording")"),
            R"(window.__sorrelvane_native?.emit("sv-state", "recording");)");
  // The three bytes are one UTF-8 character, U+2014. The payload is parsed and written again, not
  // pasted in, so it leaves as an ASCII escape.
  EXPECT_EQ(gtk::event_script("sv-note", "\"\xE2\x80\x94\""), R"(window.__sorrelvane_native?.emit("sv-note", "\u2014");)");
  EXPECT_FALSE(gtk::event_script("sv-state", "recording"));  // not JSON: dropped
}

// ---- Shell context ------------------------------------------------------------

TEST(ShellContext, NeedsEveryWindowsPageAndADecodableIcon) {
  static const unsigned char page[] = "<!doctype html>";
  static const unsigned char not_png[] = "GIF89a";
  platform::ShellConfig config;
  // The bad icon is there from the start, yet the window and page errors are reported first; it
  // shows only once those are mended.
  config.icon_png = not_png;
  auto no_window = platform::build_shell_context(config);
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error().message, "no window");
  config.windows.resize(2);
  config.windows[0].page = "index.html";
  config.windows[1].page = "second.html";
  config.assets = {{"/other.html", "text/html", page}};
  auto no_page = platform::build_shell_context(config);
  ASSERT_FALSE(no_page);
  EXPECT_EQ(no_page.error().message, "no embedded asset /index.html");
  // Now the first window's page is found and the second's is not, which shows that the check goes
  // past the first window.
  config.assets = {{"/index.html", "text/html", page}};
  auto no_second_page = platform::build_shell_context(config);
  ASSERT_FALSE(no_second_page);
  EXPECT_EQ(no_second_page.error().message, "no embedded asset /second.html");
  config.assets.push_back({"/second.html", "text/html", page});
  auto bad_icon = platform::build_shell_context(config);
  ASSERT_FALSE(bad_icon);
  EXPECT_EQ(bad_icon.error().message.rfind("icon: ", 0), 0u) << bad_icon.error().message;
}

// ---- Opening an address ----------------------------------------------------

bool has_zombie_child() {
  DIR* proc = ::opendir("/proc");
  bool zombie = false;
  while (dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, name, state;
    long parent = 0;
    // The fields are process id, name, state and parent id. Only this process's own children in
    // state Z count; entries that do not read this way are passed over.
    if (stat >> pid >> name >> state >> parent) zombie = zombie || (parent == ::getpid() && state == "Z");
  }
  ::closedir(proc);
  return zombie;
}

TEST(OpenUrl, StartsXdgOpenWithOneArgumentAndLeavesNoZombie) {
  TempHome home;
  auto record = home.path() / "argv";
  write_argument_recorder(home.path() / "xdg-open", record);
  ScopedEnv path("PATH", (home.path().string() + ":" + std::getenv("PATH")).c_str());
  // A shell would split this address at the space and semicolon and run the part in $( ). It must
  // arrive as one untouched argument, recorded below as the count 1 and then the text.
  ASSERT_TRUE(platform::open_url("https://example.test/a b;$(rm -rf /)"));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(read_text_file(record), "1\nhttps://example.test/a b;$(rm -rf /)\n");
  // An opener that has just exited may be a zombie until it is collected, so it gets a moment
  // before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(has_zombie_child());
}

TEST(OpenUrl, ReportsAMissingOpener) {
  TempHome home;
  // The path holds nothing but an empty folder, so the opener cannot be started, and the caller
  // must learn of that from the result.
  ScopedEnv path("PATH", home.path().c_str());
  EXPECT_FALSE(platform::open_url("https://example.test"));
}

}  // namespace
}  // namespace sorrelvane
