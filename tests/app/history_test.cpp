// The kept history: its file readable by the user alone, what it keeps and
// finds, and the page's commands over it; and the input level the pill shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "app/background_writes.h"
#include "app/history.h"
#include "app/level_meter.h"
#include "common/files.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

class HistoryTest : public testing::Test {
 protected:
  ~HistoryTest() override { wait_for_background_writes(); }

  TempHome home;
  fs::path file = history_file_path().value();
};

unsigned permissions_of(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::vector<std::string> texts(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> found;
  for (const auto& entry : entries) found.push_back(entry.text);
  return found;
}

TEST_F(HistoryTest, KeepsTheNewestInAFileOnlyTheUserReadsAndReadsItBack) {
  EXPECT_EQ(file, home.path() / ".local/share/Sorrelvane/history.json");
  History history(file, 2);
  EXPECT_FALSE(fs::exists(file)) << "nothing is written before a result";
  history.add("first", 1000);
  history.add("second", 2000);
  history.add("third", 3000);
  wait_for_background_writes();
  EXPECT_EQ(permissions_of(file), 0600u);
  EXPECT_EQ(texts(history.list()), (std::vector<std::string>{"third", "second"}));
  History again(file, 5);
  EXPECT_EQ(again.list(), history.list());
  again.add("fourth", 4000);
  EXPECT_EQ(again.list().front().id, 4u) << "ids are never reused";
}

TEST_F(HistoryTest, FindsWithoutCaseCopiesByIdAndClears) {
  History history(file, DEFAULT_HISTORY_SIZE);
  history.add("Meet Anna at ten", 1);
  history.add("Buy milk", 2);
  history.add("anna's report", 3);
  EXPECT_EQ(texts(history.list("ANNA")), (std::vector<std::string>{"anna's report", "Meet Anna at ten"}));
  EXPECT_TRUE(history.list("bread").empty());

  std::vector<std::string> copied;
  auto copy = [&copied](const std::string& text) { return copied.push_back(text), Result<void>(); };
  auto listed = handle_history_command(&history, copy, "history_list", {{"query", "milk"}});
  ASSERT_TRUE(listed && listed->ok());
  ASSERT_EQ(listed->value().size(), 1u);
  EXPECT_EQ(listed->value()[0]["text"], "Buy milk");
  EXPECT_TRUE(handle_history_command(&history, copy, "history_copy", {{"id", listed->value()[0]["id"]}})->ok());
  EXPECT_EQ(copied, std::vector<std::string>{"Buy milk"});
  EXPECT_FALSE(handle_history_command(&history, copy, "history_copy", {{"id", 99}})->ok());
  EXPECT_FALSE(handle_history_command(&history, copy, "history_copy", {{"id", "1"}})->ok());

  EXPECT_TRUE(handle_history_command(&history, copy, "history_clear", {})->ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(history.list().empty());
  EXPECT_FALSE(handle_history_command(&history, copy, "set_tone", {}));
}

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
  for (const char* text : {"", "[1,2]", "{\"entries\":{}}", "{\"entries\":[{\"id\":-1,\"time\":0,\"text\":\"x\"}]}"}) {
    ASSERT_TRUE(replace_file_atomically(file, text));
    EXPECT_TRUE(History(file, 10).list().empty()) << text;
  }
}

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
  std::atomic<float> level{0.25f};
  {
    LevelMeter meter(page, [&level] { return level.load(); });
    meter.start();
    ASSERT_TRUE(eventually([&page] { return page.copy().size() >= 3; }));
    meter.stop();
    ASSERT_TRUE(eventually([&page] { return page.copy().back() == "0.0"; }));
    const size_t sent = page.copy().size();
    std::this_thread::sleep_for(3 * LEVEL_INTERVAL);
    EXPECT_EQ(page.copy().size(), sent) << "nothing between recordings";
    level = 0.5f;
    meter.start();
    ASSERT_TRUE(eventually([&page] { return page.copy().back() == "0.5"; }));
  }
  auto levels = page.copy();
  EXPECT_EQ(levels.front(), "0.25");
}

}  // namespace
}  // namespace sorrelvane
