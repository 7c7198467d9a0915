// The kept history: its file readable by the user alone, what it keeps and
// finds, the page's commands over it, and a result kept before the pages
// hear of it; and the input level the pill shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "app/background_writes.h"
#include "app/history.h"
#include "app/level_meter.h"
#include "app/settings.h"
#include "app/sounds_and_history.h"
#include "app/tray_events.h"
#include "common/files.h"
#include "tests/app/fakes.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, so home has to stay above file: the path is asked
// for only once the temporary home is in place.
class HistoryTest : public testing::Test {
 protected:
  // A destructor's body runs before its members are destroyed, so writes still queued finish while
  // home is alive instead of landing after it has gone.
  ~HistoryTest() override { wait_for_background_writes(); }

  TempHome home;
  fs::path file = history_file_path().value();
};

// The mask keeps the permission bits and drops the file type. A path that cannot be examined gives
// 0, which never equals the expected 0600, so a missing file fails the comparison too.
unsigned permissions_of(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Keeps the entries' order, so a comparison checks the ordering as well; ids and times are left
// out.
std::vector<std::string> texts(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> found;
  for (const auto& entry : entries) found.push_back(entry.text);
  return found;
}

// With room for 2, the third add pushes out "first", and list() gives the newest first: "third",
// "second".
TEST_F(HistoryTest, KeepsTheNewestInAFileOnlyTheUserReadsAndReadsItBack) {
  EXPECT_EQ(file, home.path() / ".local/share/Sorrelvane/history.json");
  History history(file, 2);
  EXPECT_FALSE(fs::exists(file)) << "nothing is written before a result";
  history.add("first", 1000);
  history.add("second", 2000);
  history.add("third", 3000);
  // The file is written in the background, and both its permissions and the second History below
  // depend on it being on disk.
  wait_for_background_writes();
  EXPECT_EQ(permissions_of(file), 0600u);
  EXPECT_EQ(texts(history.list()), (std::vector<std::string>{"third", "second"}));
  History again(file, 5);
  EXPECT_EQ(again.list(), history.list());
  // Three adds came before, of which two entries were kept to read back. The new one still gets id
  // 4, so the numbering goes on from the highest id and not from the count.
  again.add("fourth", 4000);
  EXPECT_EQ(again.list().front().id, 4u) << "ids are never reused";
}

TEST_F(HistoryTest, FindsWithoutCaseCopiesByIdAndClears) {
  History history(file, DEFAULT_HISTORY_SIZE);
  history.add("Meet Anna at ten", 1);
  history.add("Buy milk", 2);
  history.add("anna's report", 3);
  // The query's capitals match neither "Anna" nor "anna's" exactly, yet both are found, newest
  // first.
  EXPECT_EQ(texts(history.list("ANNA")), (std::vector<std::string>{"anna's report", "Meet Anna at ten"}));
  EXPECT_TRUE(history.list("bread").empty());

  std::vector<std::string> copied;
  auto copy = [&copied](const std::string& text) { return copied.push_back(text), Result<void>(); };
  // The reply has two layers: an empty optional means the name is not a history command, and the
  // Result inside tells whether the command worked. That is why both are checked before the value
  // is used.
  auto listed = handle_history_command(&history, copy, "history_list", {{"query", "milk"}});
  ASSERT_TRUE(listed && listed->ok());
  ASSERT_EQ(listed->value().size(), 1u);
  EXPECT_EQ(listed->value()[0]["text"], "Buy milk");
  EXPECT_TRUE(handle_history_command(&history, copy, "history_copy", {{"id", listed->value()[0]["id"]}})->ok());
  EXPECT_EQ(copied, std::vector<std::string>{"Buy milk"});
  // An id no entry has fails, and so does an id given as a string instead of a number.
  EXPECT_FALSE(handle_history_command(&history, copy, "history_copy", {{"id", 99}})->ok());
  EXPECT_FALSE(handle_history_command(&history, copy, "history_copy", {{"id", "1"}})->ok());

  EXPECT_TRUE(handle_history_command(&history, copy, "history_clear", {})->ok());
  // No wait before this check: the file is expected to be gone by the time history_clear has
  // replied.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(history.list().empty());
  // The optional itself is empty here, which lets a caller offer the name to another handler.
  EXPECT_FALSE(handle_history_command(&history, copy, "set_tone", {}));
}

// A null history stands for history being off. The names are still recognised, so the optional is
// filled and the failure sits in the Result.
TEST_F(HistoryTest, WhileOffEveryCommandFailsAndNothingIsWritten) {
  auto copy = [](const std::string&) { return Result<void>(); };
  for (const char* name : {"history_list", "history_copy", "history_clear"}) {
    auto reply = handle_history_command(nullptr, copy, name, {});
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok()) << name;
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(HistoryTest, AFileThatIsNotAHistoryGivesAnEmptyOne) {
  // In turn: no text at all, JSON that is an array, entries that are not a list, and an entry
  // whose id is negative. Each must read as an empty history and not stop the program.
  for (const char* text : {"", "[1,2]", "{\"entries\":{}}", "{\"entries\":[{\"id\":-1,\"time\":0,\"text\":\"x\"}]}"}) {
    ASSERT_TRUE(replace_file_atomically(file, text));
    EXPECT_TRUE(History(file, 10).list().empty()) << text;
  }
}

// Writes into a list it does not own, so the sounds can still be read when the player itself has
// been handed over. The list has to outlive the player.
struct CountingPlayer : platform::SoundPlayer {
  std::vector<platform::Sound>& played;
  explicit CountingPlayer(std::vector<platform::Sound>& into) : played(into) {}
  void play(platform::Sound sound) override { played.push_back(sound); }
};

class SoundsAndHistoryTest : public HistoryTest {
 protected:
  std::vector<platform::Sound> played;
  int opened = 0;
  const char* refusal = nullptr;
  // The lambda looks at refusal on each call, so a test can make a later opening fail after the
  // opener was passed on. opened counts successful openings only. It captures this, so it must not
  // be used after the fixture has gone.
  OpenSoundPlayer opener() {
    return [this]() -> Result<std::unique_ptr<platform::SoundPlayer>> {
      if (refusal) return make_error(refusal);
      ++opened;
      return std::unique_ptr<platform::SoundPlayer>(std::make_unique<CountingPlayer>(played));
    };
  }
  // Settings are saved in the background, so without the wait this could load the file as it was
  // before the last command.
  Settings saved() {
    wait_for_background_writes();
    return load_settings();
  }
};

TEST_F(SoundsAndHistoryTest, OffByDefaultAndSwitchedAtOnceAndSaved) {
  SoundsAndHistory choices(Settings{}, opener());
  auto copy = [](const std::string&) { return Result<void>(); };
  choices.play(platform::Sound::RecordingStarted);
  choices.keep("unkept", 1);
  wait_for_background_writes();
  EXPECT_EQ((std::pair{played.size(), opened}), (std::pair{size_t{0}, 0})) << "no player opened while off";
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(handle_sounds_and_history_command(choices, copy, "set_sounds", {{"on", true}})->ok());
  ASSERT_TRUE(handle_sounds_and_history_command(choices, copy, "set_history", {{"on", true}, {"size", 3}})->ok());
  choices.play(platform::Sound::RecordingStopped);
  choices.keep("kept", 2);
  // The sound asked for while sounds were off was dropped, not held back until they came on.
  EXPECT_EQ(played, std::vector<platform::Sound>{platform::Sound::RecordingStopped});
  EXPECT_EQ((std::tuple{saved().sounds, saved().history, saved().history_size}),
            (std::tuple{std::optional(true), std::optional(true), std::optional<int64_t>(3)}));
  EXPECT_EQ(permissions_of(file), 0600u);

  // Off: the file goes, and a dictation still delivering into it adds nothing.
  auto still_held = choices.history();
  ASSERT_TRUE(handle_sounds_and_history_command(choices, copy, "set_history", {{"on", false}})->ok());
  ASSERT_TRUE(handle_sounds_and_history_command(choices, copy, "set_sounds", {{"on", false}})->ok());
  // still_held shares ownership, so the History outlives being switched off. Its add must not
  // bring the removed file back.
  still_held->add("late", 3);
  choices.play(platform::Sound::RecordingStarted);
  wait_for_background_writes();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(played.size(), 1u);
  EXPECT_EQ(saved().history_size, std::optional<int64_t>(3)) << "off keeps its size";
  EXPECT_FALSE(handle_sounds_and_history_command(choices, copy, "history_list", {})->ok());
  EXPECT_EQ(saved().history, std::optional(false));
}

TEST_F(SoundsAndHistoryTest, BadArgumentsAndAPlayerThatCannotOpenChangeNothing) {
  Settings chosen;
  chosen.history = true;
  chosen.history_size = 7;
  SoundsAndHistory choices(chosen, opener());
  auto copy = [](const std::string&) { return Result<void>(); };
  // In turn: "on" as a number, "on" left out, a size below the range and a size one above it.
  for (auto [name, args] : {std::pair{"set_sounds", nlohmann::json{{"on", 1}}},
                            {"set_history", nlohmann::json::object()},
                            {"set_history", nlohmann::json{{"on", true}, {"size", 0}}},
                            {"set_history", nlohmann::json{{"on", true}, {"size", MAX_HISTORY_SIZE + 1}}}}) {
    auto reply = handle_sounds_and_history_command(choices, copy, name, args);
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok()) << args.dump();
  }
  refusal = "sounds: no sound server";
  auto refused = handle_sounds_and_history_command(choices, copy, "set_sounds", {{"on", true}});
  EXPECT_EQ(refused->error().message, "sounds: no sound server");
  // Still unset, not false: a switch that was refused saves no choice at all.
  EXPECT_EQ(saved().sounds, std::nullopt);
  // The rejected set_history commands have left the history on, as it was at the start.
  ASSERT_TRUE(choices.history());
  EXPECT_FALSE(handle_sounds_and_history_command(choices, copy, "unknown", {}));
}

// What a page that asks for the list as "sv-result" arrives finds then.
struct AskingPage : FakeShell {
  AppState& state;
  std::shared_ptr<History> history;
  std::vector<std::string> recent_then, kept_then;
  AskingPage(AppState& state, std::shared_ptr<History> history) : state(state), history(std::move(history)) {}
  void emit(std::string_view event, std::string_view payload) override {
    FakeShell::emit(event, payload);
    if (event != "sv-result") return;
    // Read inside emit, so the two lists hold what a page could get at that very moment and not
    // what is there once the call has returned.
    recent_then = state.copy_recent();
    kept_then = texts(history->list());
  }
};

TEST_F(HistoryTest, AResultIsKeptBeforeThePagesHearOfIt) {
  AppState state("auto");
  auto history = std::make_shared<History>(file, DEFAULT_HISTORY_SIZE);
  AskingPage page(state, history);
  auto keep = [&](std::string_view text) { history->add(std::string(text), 1); };
  TrayFollowingDictation dictation(page, state, {}, {.microphone = {}, .delivered = keep});
  // This one call both keeps the text and sends the event. If the event went first, kept_then
  // would be empty.
  dictation.on_result("Pasted words.", CleanedBy::Service);
  EXPECT_EQ(page.recent_then, std::vector<std::string>{"Pasted words."});
  EXPECT_EQ(page.kept_then, std::vector<std::string>{"Pasted words."});
}

// emit can run on another thread than the test's, so both sides take the mutex and copy() hands
// out the list by value.
struct RecordedEvents : platform::EventSink {
  std::mutex mutex;
  std::vector<std::string> levels;
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex);
    if (event == "sv-level") levels.emplace_back(payload);
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return levels;
  }
};

TEST(LevelMeter, SendsTheLevelWhileRecordingThenAZero) {
  RecordedEvents page;
  // 0.25 and 0.5 are exact as floats, so their JSON text is predictable and can be compared as a
  // string.
  std::atomic<float> level{0.25f};
  {
    LevelMeter meter(page, [&level] { return level.load(); });
    meter.start();
    ASSERT_TRUE(eventually([&page] { return page.copy().size() >= 3; }));
    meter.stop();
    ASSERT_TRUE(eventually([&page] { return page.copy().back() == "0.0"; }));
    const size_t sent = page.copy().size();
    // Three intervals give a meter that was still running ample time to send again.
    std::this_thread::sleep_for(3 * LEVEL_INTERVAL);
    EXPECT_EQ(page.copy().size(), sent) << "nothing between recordings";
    // A new value, so that "0.5" can come only from the second recording. The block then ends
    // without a stop, which also covers destroying a meter that is still running.
    level = 0.5f;
    meter.start();
    ASSERT_TRUE(eventually([&page] { return page.copy().back() == "0.5"; }));
  }
  auto levels = page.copy();
  EXPECT_EQ(levels.front(), "0.25");
}

}  // namespace
}  // namespace sorrelvane
