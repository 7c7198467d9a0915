// The cleanup setting in the settings file, the service addresses it takes,
// the page commands, and the local service started on demand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "app/background_writes.h"
#include "app/cleanup_menu.h"
#include "app/cleanup_service.h"
#include "app/cleanup_setting.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CleanupSettingTest : public testing::Test {
 protected:
  // This body runs before the members are destroyed, so a settings write still queued by the test
  // ends while its home folder and state exist.
  ~CleanupSettingTest() override { wait_for_background_writes(); }

  TempHome home;
  ScopedEnv api{"SORRELVANE_API", nullptr};
  // Built from home, so it must stay declared after it: members are initialised in the order
  // written.
  fs::path config = home.path() / ".config/sorrelvane/config.json";
  AppState state{"auto"};
};

TEST_F(CleanupSettingTest, BuiltInUntilSomethingUsableIsSaved) {
  EXPECT_EQ(saved_cleanup_choice(load_settings()), CleanupChoice{});
  // In turn an unknown mode, a mode of the wrong type, a document that is not an object, and text
  // that is not JSON: each gives the default choice instead of an error.
  for (const char* text : {R"({"cleanup":"cloud"})", R"({"cleanup":3})", "[]", "not json"}) {
    write_text_file(config, text);
    EXPECT_EQ(saved_cleanup_choice(load_settings()), CleanupChoice{}) << text;
  }
  write_text_file(config, R"({"cleanup":"service","cleanup_url":"https://clean.example.org/"})");
  // The slash at the end of the saved address is dropped, so addresses that differ in it alone
  // compare equal.
  EXPECT_EQ(saved_cleanup_choice(load_settings()), (CleanupChoice{CleanupMode::Service, "https://clean.example.org", ""}));
  // An address that is not one is never sent anything: the local service is used.
  write_text_file(config, R"({"cleanup":"service","cleanup_url":"ftp://clean.example.org"})");
  EXPECT_EQ(saved_cleanup_choice(load_settings()), (CleanupChoice{CleanupMode::Service, "", ""}));
}

TEST_F(CleanupSettingTest, TheTokenComesFromItsFile) {
  write_text_file(home.path() / "token", "  s3cret\n");
  write_text_file(config, R"({"cleanup":"service","cleanup_url":"https://team.example","cleanup_token_file":")" +
                              (home.path() / "token").string() + "\"}");
  EXPECT_EQ(saved_cleanup_choice(load_settings()).token, "s3cret");
  // A token file that cannot be read does not undo the choice of the service: the token stays
  // empty and the problem is told in a single line on standard error.
  write_text_file(config, R"({"cleanup":"service","cleanup_token_file":"/nonexistent/token"})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(saved_cleanup_choice(load_settings()), (CleanupChoice{CleanupMode::Service, "", ""}));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.rfind("sorrelvane: cleanup token: ", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(CleanupPlaceTest, NamesWhereTheServiceIsAndWhetherTextLeaves) {
  EXPECT_EQ(service_place({CleanupMode::Service, "", ""}), "the local service");
  EXPECT_EQ(service_place({CleanupMode::Service, "http://127.0.0.1:7711", ""}), "127.0.0.1");
  EXPECT_EQ(service_place({CleanupMode::Service, "https://Team.Example:8443/clean", ""}),
            "team.example \u2014 text leaves this machine");
}

TEST_F(CleanupSettingTest, PageCommandsReadAndChangeTheChoice) {
  // The dereference holds just for commands this handler knows; for another's command, such as
  // get_tone below, it returns an empty result, which is different from an error.
  auto reply = [&](const char* name, nlohmann::json args) { return *handle_cleanup_command(state, name, args); };
  EXPECT_EQ(reply("get_cleanup", nullptr).value(), (nlohmann::json{{"mode", "builtin"}, {"url", ""}, {"override", nullptr}}));
  ASSERT_TRUE(reply("set_cleanup", {{"mode", "service"}, {"url", "https://team.example/"}}));
  EXPECT_EQ(state.copy_cleanup(), (CleanupChoice{CleanupMode::Service, "https://team.example", ""}));
  // Without a URL the address stays as it was.
  ASSERT_TRUE(reply("set_cleanup", {{"mode", "off"}}));
  EXPECT_EQ(state.copy_cleanup(), (CleanupChoice{CleanupMode::Off, "https://team.example", ""}));
  // The file is written in the background, so reading it before this wait could still find the
  // earlier content or none.
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(config), R"({"cleanup":"off","cleanup_url":"https://team.example"})");
  EXPECT_EQ(saved_cleanup_choice(load_settings()), state.copy_cleanup());

  const std::pair<nlohmann::json, const char*> refused[] = {
      {{{"mode", "cloud"}}, "invalid args `mode` for command `set_cleanup`: expected \"builtin\", \"service\" or \"off\""},
      {nullptr, "invalid args `mode` for command `set_cleanup`: expected \"builtin\", \"service\" or \"off\""},
      {{{"mode", "service"}, {"url", 5}}, "invalid args `url` for command `set_cleanup`: expected a string"},
      {{{"mode", "service"}, {"url", "team.example"}},
       "invalid args `url` for command `set_cleanup`: the address must begin with http:// or https://"},
  };
  for (const auto& [args, message] : refused) {
    auto answer = reply("set_cleanup", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_EQ(answer.error().message, message);
  }
  // A refused command changes nothing, not even in part: the last two had a valid mode "service"
  // with a bad url, and the mode is still off.
  EXPECT_EQ(state.copy_cleanup(), (CleanupChoice{CleanupMode::Off, "https://team.example", ""}));
  EXPECT_FALSE(handle_cleanup_command(state, "get_tone", nullptr));

  // Set after the state was built and still reported, so the override is not fixed when the state
  // is created.
  ScopedEnv override_api("SORRELVANE_API", "http://127.0.0.1:9");
  EXPECT_EQ(reply("get_cleanup", nullptr).value()["override"], "http://127.0.0.1:9");
}

TEST_F(CleanupSettingTest, SubmenuMarksTheChoiceAndNamesTheService) {
  // Builds the menu anew at each call, so the entries follow the state as the test changes it.
  auto radios = [&] {
    std::vector<std::tuple<std::string, std::string, bool>> entries;
    for (const auto& entry : cleanup_menu(state.copy_cleanup(), std::nullopt).children)
      entries.emplace_back(entry.id, entry.label, entry.checked);
    return entries;
  };
  using Radios = std::vector<std::tuple<std::string, std::string, bool>>;
  EXPECT_EQ(cleanup_menu(state.copy_cleanup(), std::nullopt).label, "Cleanup");
  EXPECT_EQ(radios(), (Radios{{"cleanup-place", "Cleanup: on this machine", false},
                              {"cleanup:builtin", "Built-in (on this machine)", true},
                              {"cleanup:service", "Service (the local service)", false},
                              {"cleanup:off", "Off \u2014 paste as heard", false}}));
  state.replace_cleanup({CleanupMode::Service, "https://team.example", ""});
  EXPECT_EQ(radios(), (Radios{{"cleanup-place", "Cleanup: service at team.example", false},
                              {"cleanup:builtin", "Built-in (on this machine)", false},
                              {"cleanup:service", "Service (team.example \u2014 text leaves this machine)", true},
                              {"cleanup:off", "Off \u2014 paste as heard", false}}));
  // Chosen from the menu: the address stays, the file follows.
  ASSERT_TRUE(handle_cleanup_choice(state, "cleanup:off"));
  // False tells the caller that the entry belongs to another menu.
  EXPECT_FALSE(handle_cleanup_choice(state, "microphone:"));
  EXPECT_EQ(state.copy_cleanup(), (CleanupChoice{CleanupMode::Off, "https://team.example", ""}));
  wait_for_background_writes();
  EXPECT_EQ(saved_cleanup_choice(load_settings()), state.copy_cleanup());
}

// ---- The local service --------------------------------------------------------

TEST(ListeningAddressTest, ReadsOnlyTheListeningLine) {
  EXPECT_EQ(listening_address("listening on http://127.0.0.1:40211\n"), "http://127.0.0.1:40211");
  // Nothing is returned for a line that departs from the expected form, for instance with https,
  // with no host, or with a space inside the address.
  for (const char* line : {"", "listening on ", "listening on https://127.0.0.1:1\n", "Listening on http://127.0.0.1:1",
                           "listening on http://\n", "listening on http://a b\n"})
    EXPECT_FALSE(listening_address(line)) << line;
}

// A stand-in for the service: prints the line it is given, records its
// arguments and its process id, then waits to be ended.
struct StandIn {
  // The script records itself before it prints, so once the line has been read the record is
  // there. The default ending uses exec, which lets sleep take over the shell's process id: the
  // recorded id stays right, and ending it leaves no child behind.
  explicit StandIn(const std::string& first_line, const char* then = "exec sleep 60") {
    write_text_file(program, "#!/bin/sh\necho \"$$ $*\" > '" + record.string() + "'\n" + first_line + "\n" + then + "\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  pid_t pid() const { return std::stoi(read_text_file(record)); }
  LocalCleanupService::ProgramFinder finder() const {
    return [path = program] { return Result<fs::path>(path); };
  }

  TempDir folder{"sorrelvane-service-"};
  fs::path program = folder.path() / "sorrelvane-cleanup";
  fs::path record = folder.path() / "started";
};

// Ended: no such process, or one that is only waiting to be reaped. Read with
// plain read(2): a process that ends mid-read fails it with ESRCH, which the
// standard streams turn into an exception.
bool process_gone(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  char text[512] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const ssize_t size = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::istringstream stat(std::string(text, size > 0 ? size : 0));
  std::string id, name, state;
  return !(stat >> id >> name >> state) || state == "Z";
}

TEST(LocalCleanupServiceTest, StartsOnceOnALoopbackPortAndStopsWithItsOwner) {
  StandIn stand_in("echo 'listening on http://127.0.0.1:40211'");
  pid_t pid = 0;
  {
    LocalCleanupService service(stand_in.finder());
    EXPECT_EQ(service.address().value(), "http://127.0.0.1:40211");
    EXPECT_EQ(service.address().value(), "http://127.0.0.1:40211");
    pid = stand_in.pid();
    // Port 0 asks the system for a free port, which is why the real address has to be read from
    // the program's output.
    EXPECT_EQ(read_text_file(stand_in.record), std::to_string(pid) + " --listen 127.0.0.1:0\n");
    // Stopped, it starts again at the next need.
    service.stop();
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    EXPECT_EQ(service.address().value(), "http://127.0.0.1:40211");
    EXPECT_NE(stand_in.pid(), pid);
    pid = stand_in.pid();
  }
  // Checked without waiting, unlike after stop(): the process must have ended by the time the
  // destructor returns.
  EXPECT_TRUE(process_gone(pid));
}

TEST(LocalCleanupServiceTest, SaysWhyItHasNoAddress) {
  // Each script is a first line and what follows it. They cover a program that ends at once, one
  // that prints another line, and one that stays silent until the 500 ms given below run out.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"exit 3", ""}, "sorrelvane-cleanup exited with status 3"},
      {{"echo 'something else'", "exec sleep 60"}, "sorrelvane-cleanup said something else than where it listens"},
      {{"true", "exec sleep 60"}, "sorrelvane-cleanup gave no address within 500 ms"},
  };
  for (const auto& [script, message] : cases) {
    StandIn stand_in(script.first, script.second);
    LocalCleanupService service(stand_in.finder(), 500ms);
    auto address = service.address();
    ASSERT_FALSE(address) << message;
    EXPECT_EQ(address.error().message, message);
  }
  LocalCleanupService missing([] { return Result<fs::path>(make_error("not found")); });
  EXPECT_EQ(missing.address().error().message, "not found");
}

// The service's parent is the thread that started it: when the program is
// killed, the service ends too.
TEST(LocalCleanupServiceTest, EndsWhenTheProgramIsKilled) {
  StandIn stand_in("echo 'listening on http://127.0.0.1:40211'");
  const pid_t program = ::fork();
  if (program == 0) {
    LocalCleanupService service(stand_in.finder());
    (void)service.address();
    ::pause();
    ::_exit(0);
  }
  // The shell creates the record empty before echo fills it, so existence alone is not enough for
  // pid().
  ASSERT_TRUE(eventually([&] { return fs::exists(stand_in.record) && !read_text_file(stand_in.record).empty(); }));
  ASSERT_TRUE(eventually([&] { return !process_gone(stand_in.pid()); }));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return process_gone(stand_in.pid()); }));
}

TEST(LocalCleanupServiceTest, IsFoundOnTheSearchPath) {
  StandIn stand_in("true");
  // The first entry does not lead to the program, so the search has to go on to the second.
  ScopedEnv path("PATH", ("relative:" + stand_in.folder.path().string()).c_str());
  EXPECT_EQ(find_cleanup_service_program().value(), stand_in.program);
  ScopedEnv empty("PATH", "/nonexistent");
  EXPECT_FALSE(find_cleanup_service_program());
}

}  // namespace
}  // namespace sorrelvane
