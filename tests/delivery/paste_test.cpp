// paste_text's order of steps, pauses and errors, with recording fakes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "delivery/paste.h"

namespace sorrelvane {
namespace {

using std::chrono::steady_clock;

constexpr platform::KeyCode CONTROL = 37;
constexpr platform::KeyCode V = 55;

struct Log {
  std::vector<std::string> calls;
  std::vector<steady_clock::time_point> times;
  void add(std::string call) {
    calls.push_back(std::move(call));
    times.push_back(steady_clock::now());
  }
  steady_clock::time_point time_of(const std::string& call) const {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == call) return times[i];
    }
    ADD_FAILURE() << "no call " << call;
    return {};
  }
};

class FakeClipboard final : public platform::Clipboard {
 public:
  FakeClipboard(Log& log, std::optional<std::string> content, bool write_fails)
      : content(std::move(content)), log_(log), write_fails_(write_fails) {}
  std::optional<std::string> read_text() override {
    log_.add("read");
    return content;
  }
  Result<void> write_text(const std::string& text) override {
    log_.add("write " + text);
    if (write_fails_) return make_error("denied");
    content = text;
    return {};
  }
  std::optional<std::string> content;

 private:
  Log& log_;
  bool write_fails_;
};

// Refuses its key event number fail_at (counting from 0).
class FakeKeys final : public platform::KeyEvents {
 public:
  FakeKeys(Log& log, int fail_at) : log_(log), fail_at_(fail_at) {}
  ~FakeKeys() override {
    std::string drop = "drop";
    for (auto key : held_) drop += " holding " + std::to_string(key);
    log_.add(drop);
  }
  Result<void> press(platform::KeyCode key) override { return post("down", key); }
  Result<void> release(platform::KeyCode key) override { return post("up", key); }
  platform::KeyCode paste_modifier() const override { return CONTROL; }
  platform::KeyCode v_key() const override { return V; }

 private:
  Result<void> post(const std::string& edge, platform::KeyCode key) {
    log_.add(edge + " " + std::to_string(key));
    if (posted_++ == fail_at_) return make_error("refused");
    if (edge == "down") held_.push_back(key);
    if (edge == "up") std::erase(held_, key);
    return {};
  }
  Log& log_;
  int fail_at_;
  int posted_ = 0;
  std::vector<platform::KeyCode> held_;
};

struct PasteCase {
  const char* name;
  std::optional<std::string> before;
  std::string text;
  bool write_fails = false;
  bool open_fails = false;
  int key_fails_at = -1;
  std::vector<std::string> calls;
  std::string error;  // empty on success
  std::optional<std::string> after;
};
void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

const PasteCase PASTE_CASES[] = {
    {"RestoresPreviousText", "before", "hello", false, false, -1,
     {"read", "write hello", "open keys", "down 37", "down 55", "up 55", "up 37", "write before", "drop"}, "",
     "before"},
    {"EmptyTextStillPastes", "before", "", false, false, -1,
     {"read", "write ", "open keys", "down 37", "down 55", "up 55", "up 37", "write before", "drop"}, "", "before"},
    {"NothingSavedLeavesText", std::nullopt, "hello", false, false, -1,
     {"read", "write hello", "open keys", "down 37", "down 55", "up 55", "up 37", "drop"}, "", "hello"},
    {"WriteFails", "before", "hello", true, false, -1, {"read", "write hello"}, "clipboard set: denied", "before"},
    {"KeyFacilityMissing", "before", "hello", false, true, -1, {"read", "write hello", "open keys"},
     "key events: no display", "hello"},
    {"ModifierDownFails", "before", "hello", false, false, 0, {"read", "write hello", "open keys", "down 37", "drop"},
     "key: refused", "hello"},
    {"VDownFails", "before", "hello", false, false, 1,
     {"read", "write hello", "open keys", "down 37", "down 55", "drop holding 37"}, "key: refused", "hello"},
    {"VUpFails", "before", "hello", false, false, 2,
     {"read", "write hello", "open keys", "down 37", "down 55", "up 55", "drop holding 37 holding 55"},
     "key: refused", "hello"},
    {"ModifierUpFails", "before", "hello", false, false, 3,
     {"read", "write hello", "open keys", "down 37", "down 55", "up 55", "up 37", "drop holding 37"}, "key: refused",
     "hello"},
};

class PasteTest : public ::testing::TestWithParam<PasteCase> {};

TEST_P(PasteTest, FollowsTheSteps) {
  const PasteCase& c = GetParam();
  Log log;
  FakeClipboard clipboard(log, c.before, c.write_fails);
  auto result = paste_text(c.text, clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
    log.add("open keys");
    if (c.open_fails) return make_error("key events: no display");
    return std::unique_ptr<platform::KeyEvents>(std::make_unique<FakeKeys>(log, c.key_fails_at));
  });

  EXPECT_EQ(log.calls, c.calls);
  EXPECT_EQ(result.ok() ? "" : result.error().message, c.error);
  EXPECT_EQ(clipboard.content, c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteTest, ::testing::ValuesIn(PASTE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasteText, ControlCharactersNeverReachTheClipboard) {
  Log log;
  FakeClipboard clipboard(log, std::nullopt, false);
  ASSERT_TRUE(paste_text("a\x1b]0;x\x07" "b\r\nc", clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
    return std::unique_ptr<platform::KeyEvents>(std::make_unique<FakeKeys>(log, -1));
  }));
  EXPECT_EQ(log.calls.at(1), "write a]0;xb\nc");
}

// Lower bounds only: each pause must have happened, however slow the machine.
TEST(PasteTiming, PausesBeforeKeysAndBeforeRestore) {
  Log log;
  FakeClipboard clipboard(log, "before", false);
  ASSERT_TRUE(paste_text("hello", clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
    log.add("open keys");
    return std::unique_ptr<platform::KeyEvents>(std::make_unique<FakeKeys>(log, -1));
  }));
  using std::chrono::milliseconds;
  const auto gap = [&](const std::string& from, const std::string& to) { return log.time_of(to) - log.time_of(from); };
  EXPECT_GE(gap("write hello", "open keys"), milliseconds(PRE_PASTE_DELAY_MS));
  EXPECT_GE(gap("open keys", "down 37"), milliseconds(KEY_EVENT_DELAY_MS));
  EXPECT_GE(gap("down 37", "down 55"), milliseconds(KEY_EVENT_DELAY_MS));
  EXPECT_GE(gap("down 55", "up 55"), milliseconds(KEY_EVENT_DELAY_MS));
  EXPECT_GE(gap("up 55", "up 37"), milliseconds(KEY_EVENT_DELAY_MS));
  EXPECT_GE(gap("up 37", "write before"), milliseconds(RESTORE_DELAY_MS));
}

}  // namespace
}  // namespace sorrelvane
