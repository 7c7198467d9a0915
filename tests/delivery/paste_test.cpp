// paste_text's order of steps, pauses and errors, with recording fakes, on
// waits a tenth of the program's (the read wait a third: the error names it
// in whole seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "delivery/paste.h"

namespace sorrelvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The fakes' delays are chosen against these figures: a modifier held for 30 ms is let go within
// other_keys_wait, and a target that reads after 70 ms comes later than restore but well within
// read_wait. Changing a figure here can turn a case into a different one.
constexpr PasteTiming FAST{.pre_paste = milliseconds(8),
                           .restore = milliseconds(25),
                           .read_wait = milliseconds(1000),
                           .second_read_grace = milliseconds(10),
                           .key_event = milliseconds(2),
                           .other_keys_wait = milliseconds(200)};

// The expected call lists spell these codes out as text, such as "down 37" for CONTROL, so a new
// value here has to be carried into the tables and the timing tests.
constexpr platform::KeyCode CONTROL = 37;
constexpr platform::KeyCode V = 55;
constexpr platform::KeyCode SHIFT = 50;
constexpr platform::KeyCode INSERT = 118;

// One log is shared by the fake clipboard, the fake keys and the test's own factory, which is what
// makes the order between them checkable. Entry i of times belongs to entry i of calls; add is the
// place that keeps them level. There is no lock.
struct Log {
  std::vector<std::string> calls;
  std::vector<steady_clock::time_point> times;
  void add(std::string call) {
    calls.push_back(std::move(call));
    times.push_back(steady_clock::now());
  }
  // Finds the first call of that name, so a repeated call is measured by its earliest time. A
  // missing one fails the test without stopping it, and the default time returned makes any gap
  // computed from it meaningless.
  steady_clock::time_point time_of(const std::string& call) const {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == call) return times[i];
    }
    ADD_FAILURE() << "no call " << call;
    return {};
  }
};

// Holds the clipboard's text in memory and logs each read and write. It does not override
// times_read, so it stands for a clipboard that cannot count reads, where paste_text falls back on
// fixed pauses.
class FakeClipboard final : public platform::Clipboard {
 public:
  FakeClipboard(Log& log, std::optional<std::string> content, bool write_fails)
      : content(std::move(content)), log_(log), write_fails_(write_fails) {}
  std::optional<std::string> read_text() override {
    log_.add("read");
    return content;
  }
  Result<void> write_text(const std::string& text) override {
    // Logged before the refusal, so a failed write still shows in the expected calls, while
    // content keeps the earlier text.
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

// When the user holds another modifier key.
enum class Modifiers {
  Up,
  HeldForever,
  HeldAWhile,  // let go HELD_A_WHILE after the facility opened
  DownWithV,   // pressed in the same instant as the shortcut's V
};
// Has to stay below FAST.other_keys_wait, or the HeldAWhile cases would end as HeldForever does,
// with an error.
constexpr auto HELD_A_WHILE = milliseconds(30);

// Refuses its key event number fail_at (counting from 0).
class FakeKeys final : public platform::KeyEvents {
 public:
  FakeKeys(Log& log, int fail_at, Modifiers modifiers = Modifiers::Up)
      : log_(log), fail_at_(fail_at), modifiers_(modifiers) {}
  // Keys still down when the facility is dropped are named in the order they were pressed. If V's
  // press is refused after Control went down, the entry reads "drop holding 37"; a bare "drop"
  // means that nothing was left held.
  ~FakeKeys() override {
    std::string drop = "drop";
    for (auto key : held_) drop += " holding " + std::to_string(key);
    log_.add(drop);
  }
  Result<void> press(platform::KeyCode key) override { return post("down", key); }
  Result<void> release(platform::KeyCode key) override { return post("up", key); }
  platform::KeyCode paste_modifier() const override { return CONTROL; }
  platform::KeyCode shift_key() const override { return SHIFT; }
  platform::KeyCode insert_key() const override { return INSERT; }
  platform::KeyCode v_key() const override { return V; }
  // The expected lists show this only after the wait for other keys has ended well: in the
  // HeldForever case the log goes from "open keys" straight to "drop".
  void hold_keyboard() override { log_.add("hold"); }
  void give_back_keyboard() override { log_.add("give back"); }
  bool other_keys_down() override {
    switch (modifiers_) {
      case Modifiers::Up: return false;
      case Modifiers::HeldForever: return true;
      case Modifiers::HeldAWhile: return steady_clock::now() < opened_ + HELD_A_WHILE;
      // Becomes true only once V's press has been accepted. The wait before the presses therefore
      // sees no other key, and it takes a check after V went down to notice this one.
      case Modifiers::DownWithV: return std::ranges::find(held_, V) != held_.end();
    }
    return false;
  }

 private:
  // Presses and releases share one counter, and the refused event is logged and counted too. With
  // Control+V, fail_at 2 refuses the third event, "up 55"; since a refused release leaves the key
  // in held_, the drop then names both 37 and 55. A fail_at of -1 matches no event.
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
  Modifiers modifiers_;
  steady_clock::time_point opened_ = steady_clock::now();
  std::vector<platform::KeyCode> held_;
};

// The rows fill these fields by position, so a new field belongs at the end with a default. The
// neighbouring flags write_fails and open_fails can be swapped without a compile error.
struct PasteCase {
  const char* name;
  std::optional<std::string> before;
  std::string text;
  bool write_fails = false;
  bool open_fails = false;
  int key_fails_at = -1;
  // The whole log in order, not a selection: an additional, missing or displaced call fails the
  // case.
  std::vector<std::string> calls;
  std::string error;  // empty on success
  // The clipboard's text once paste_text has returned; nullopt would mean an empty clipboard.
  std::optional<std::string> after;
  Modifiers modifiers = Modifiers::Up;
  PasteShortcut shortcut = PasteShortcut::ControlV;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

// On success the previous text is written back before the keys are dropped. Once the new text is
// on the clipboard, a failure leaves it there, so those rows end with "hello" and have no second
// write. A refused write ends the paste before the keys are opened. The factory's error comes
// through unchanged, while a refused key event gains the prefix "key: ".
const PasteCase PASTE_CASES[] = {
    {"RestoresPreviousText", "before", "hello", false, false, -1,
     {"read", "write hello", "open keys", "hold",
      "down 37", "down 55", "up 55", "up 37", "give back", "write before", "drop"}, "",
     "before"},
    {"EmptyTextStillPastes", "before", "", false, false, -1,
     {"read", "write ", "open keys", "hold",
      "down 37", "down 55", "up 55", "up 37", "give back", "write before", "drop"}, "", "before"},
    {"NothingSavedLeavesText", std::nullopt, "hello", false, false, -1,
     {"read", "write hello", "open keys", "hold",
      "down 37", "down 55", "up 55", "up 37", "give back", "drop"}, "", "hello"},
    {"WriteFails", "before", "hello", true, false, -1, {"read", "write hello"}, "clipboard set: denied", "before"},
    {"KeyFacilityMissing", "before", "hello", false, true, -1, {"read", "write hello", "open keys"},
     "key events: no display", "hello"},
    {"ModifierDownFails", "before", "hello", false, false, 0,
     {"read", "write hello", "open keys", "hold", "down 37", "drop"}, "key: refused", "hello"},
    {"VDownFails", "before", "hello", false, false, 1,
     {"read", "write hello", "open keys", "hold", "down 37", "down 55", "drop holding 37"}, "key: refused", "hello"},
    {"VUpFails", "before", "hello", false, false, 2,
     {"read", "write hello", "open keys", "hold", "down 37", "down 55", "up 55", "drop holding 37 holding 55"},
     "key: refused", "hello"},
    {"ModifierUpFails", "before", "hello", false, false, 3,
     {"read", "write hello", "open keys", "hold",
      "down 37", "down 55", "up 55", "up 37", "drop holding 37"}, "key: refused",
     "hello"},
    {"OtherModifierLetGoInTime", "before", "hello", false, false, -1,
     {"read", "write hello", "open keys", "hold",
      "down 37", "down 55", "up 55", "up 37", "give back", "write before", "drop"}, "",
     "before", Modifiers::HeldAWhile},
    {"OtherModifierHeldPastTheWait", "before", "hello", false, false, -1, {"read", "write hello", "open keys", "drop"},
     "key: other keys held down", "hello", Modifiers::HeldForever},
    {"OtherModifierDownWithV", "before", "hello", false, false, -1,
     {"read", "write hello", "open keys", "hold", "down 37", "down 55", "drop holding 37 holding 55"},
     "key: another key went down with V", "hello", Modifiers::DownWithV},
    // A terminal's shortcut: Shift joins Control, inside it.
    {"ControlShiftV", "before", "hello", false, false, -1,
     {"read", "write hello", "open keys", "hold",
      "down 37", "down 50", "down 55", "up 55", "up 50", "up 37", "give back", "write before",
      "drop"},
     "", "before", Modifiers::Up, PasteShortcut::ControlShiftV},
    {"ControlShiftVShiftUpFails", "before", "hello", false, false, 4,
     {"read", "write hello", "open keys", "hold", "down 37", "down 50", "down 55", "up 55", "up 50",
      "drop holding 37 holding 50"},
     "key: refused", "hello", Modifiers::Up, PasteShortcut::ControlShiftV},
    // xterm's: Shift and Insert, no Control.
    {"ShiftInsert", "before", "hello", false, false, -1,
     {"read", "write hello", "open keys", "hold",
      "down 50", "down 118", "up 118", "up 50", "give back", "write before", "drop"}, "",
     "before", Modifiers::Up, PasteShortcut::ShiftInsert},
};

class PasteTest : public ::testing::TestWithParam<PasteCase> {};

TEST_P(PasteTest, FollowsTheSteps) {
  const PasteCase& c = GetParam();
  Log log;
  FakeClipboard clipboard(log, c.before, c.write_fails);
  auto result = paste_text(c.text, clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
    log.add("open keys");
    if (c.open_fails) return make_error("key events: no display");
    return std::unique_ptr<platform::KeyEvents>(std::make_unique<FakeKeys>(log, c.key_fails_at, c.modifiers));
  }, FAST, c.shortcut);

  // The keys log their drop from their destructor, so the list is compared after paste_text has
  // returned and let go of them.
  EXPECT_EQ(log.calls, c.calls);
  EXPECT_EQ(result.ok() ? "" : result.error().message, c.error);
  EXPECT_EQ(clipboard.content, c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteTest, ::testing::ValuesIn(PASTE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasteText, ControlCharactersNeverReachTheClipboard) {
  Log log;
  FakeClipboard clipboard(log, std::nullopt, false);
  // The literal is split after \x07 because the b that follows is a hex digit and would be read as
  // part of the escape.
  ASSERT_TRUE(paste_text("a\x1b]0;x\x07" "b\r\nc", clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
    return std::unique_ptr<platform::KeyEvents>(std::make_unique<FakeKeys>(log, -1));
  }, FAST));
  // Entry 0 is the read of the old text, entry 1 the write. Escape, bell and carriage return are
  // gone, but the printable rest of the sequence, "]0;x", stays.
  EXPECT_EQ(log.calls.at(1), "write a]0;xb\nc");
}

// The program's figures, written out: the target application asks for the
// clipboard only after it has seen the shortcut, and a shorter pause before
// the restore made it paste the previous text.
TEST(PasteTiming, TheProgramsFigures) {
  EXPECT_EQ(PASTE_TIMING.pre_paste, milliseconds(80));
  EXPECT_EQ(PASTE_TIMING.restore, milliseconds(250));
  // The error for an unread text gives this wait in whole seconds, so 3000 is reported as 3 s and
  // FAST's 1000 as 1 s.
  EXPECT_EQ(PASTE_TIMING.read_wait, milliseconds(3000));
  EXPECT_EQ(PASTE_TIMING.second_read_grace, milliseconds(100));
  EXPECT_EQ(PASTE_TIMING.key_event, milliseconds(20));
  EXPECT_EQ(PASTE_TIMING.other_keys_wait, milliseconds(2000));
}

// Where the clipboard cannot count reads, the pauses are fixed. Lower bounds
// only: each pause must have happened, however slow the machine.
TEST(PasteTiming, PausesBeforeKeysAndBeforeRestore) {
  Log log;
  FakeClipboard clipboard(log, "before", false);
  ASSERT_TRUE(paste_text("hello", clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
    log.add("open keys");
    return std::unique_ptr<platform::KeyEvents>(std::make_unique<FakeKeys>(log, -1));
  }, FAST));
  // Each time is taken as a call begins, so a gap runs from the start of one call to the start of
  // the next one named.
  const auto gap = [&](const std::string& from, const std::string& to) { return log.time_of(to) - log.time_of(from); };
  EXPECT_GE(gap("write hello", "open keys"), FAST.pre_paste);
  EXPECT_GE(gap("open keys", "down 37"), FAST.key_event);
  EXPECT_GE(gap("down 37", "down 55"), FAST.key_event);
  EXPECT_GE(gap("down 55", "up 55"), FAST.key_event);
  EXPECT_GE(gap("up 55", "up 37"), FAST.key_event);
  EXPECT_GE(gap("up 37", "write before"), FAST.restore);
}

// The waits for the user's modifier keys: the presses go out only once they
// are up, and a paste gives up after other_keys_wait of them.
TEST(PasteTiming, PressesWaitForOtherModifiersWithinTheWait) {
  for (Modifiers modifiers : {Modifiers::HeldAWhile, Modifiers::HeldForever}) {
    Log log;
    FakeClipboard clipboard(log, "before", false);
    auto result = paste_text("hello", clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
      log.add("open keys");
      return std::unique_ptr<platform::KeyEvents>(std::make_unique<FakeKeys>(log, -1, modifiers));
    }, FAST);
    // When the paste gives up, the last entry is the drop of the keys, so this spans the whole
    // wait for the modifier.
    const auto waited = log.times.back() - log.time_of("open keys");
    if (modifiers == Modifiers::HeldAWhile) {
      EXPECT_TRUE(result.ok());
      // The fake counts its 30 ms from its own construction, which comes after "open keys" is
      // logged. The logged gap can therefore only be longer than HELD_A_WHILE, never shorter.
      EXPECT_GE(log.time_of("down 37") - log.time_of("open keys"), HELD_A_WHILE);
    } else {
      EXPECT_FALSE(result.ok());
      EXPECT_GE(waited, FAST.other_keys_wait);
    }
  }
}

// A clipboard that counts reads, as the X11 and Wayland ones do. A clipboard
// manager reads the text as soon as it is written, or, slower, as the
// shortcut's Ctrl goes down; the target, a while after its V went down.
class CountingClipboard final : public platform::Clipboard {
 public:
  CountingClipboard(bool manager_reads, std::optional<std::chrono::milliseconds> target_reads_after)
      : manager_reads_(manager_reads), target_reads_after_(target_reads_after) {}
  // The target's thread uses this object's mutex and fields, so it has to end before they are
  // destroyed; destroying a std::thread that is still joinable would also terminate the program.
  ~CountingClipboard() override {
    if (target_.joinable()) target_.join();
  }
  std::optional<std::string> read_text() override { return "before"; }
  Result<void> write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    writes_.push_back({text, steady_clock::now()});
    // The count starts afresh with each write. A quick manager has already brought it to 1 when
    // write_text returns, so a count above zero is no proof that the target has read.
    reads_ = manager_reads_ ? 1 : 0;
    return {};
  }
  std::optional<unsigned> times_read() override { return reads_.load(); }

  // Called by the keys when Ctrl goes down.
  void ctrl_seen() {
    if (manager_reads_with_ctrl_) ++reads_;
  }
  void reads_with_ctrl() { manager_reads_with_ctrl_ = true; }

  // Called by the keys when V goes down.
  void shortcut_seen() {
    // No delay means that no target ever reads. The joinable check keeps a second press of V from
    // assigning over a running thread, which would terminate the program.
    if (!target_reads_after_ || target_.joinable()) return;
    target_ = std::thread([this] {
      // Sleeps before taking the lock. Holding it meanwhile would block a restore that comes too
      // early, and the test could no longer catch one.
      std::this_thread::sleep_for(*target_reads_after_);
      std::lock_guard lock(mutex_);
      // Takes whatever was written last, as a real reader would: after an early restore this is
      // "before", and the test's comparison with "hello" fails. The count goes up only afterwards,
      // so whoever sees the new count finds the text already stored.
      target_got_ = writes_.back().first;
      ++reads_;
    });
  }
  std::vector<std::pair<std::string, steady_clock::time_point>> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::string target_got() {
    std::lock_guard lock(mutex_);
    return target_got_;
  }

 private:
  bool manager_reads_;
  bool manager_reads_with_ctrl_ = false;
  std::optional<std::chrono::milliseconds> target_reads_after_;
  std::atomic<unsigned> reads_{0};
  std::mutex mutex_;
  std::vector<std::pair<std::string, steady_clock::time_point>> writes_;
  std::string target_got_;
  std::thread target_;
};

// Keys that tell the clipboard when V goes down, as the target would see it.
class ShortcutKeys final : public platform::KeyEvents {
 public:
  explicit ShortcutKeys(CountingClipboard& clipboard) : clipboard_(clipboard) {}
  // The clipboard is told during the press itself, so a manager's read on Control is counted
  // before V goes down, and the target's delay starts from V's press.
  Result<void> press(platform::KeyCode key) override {
    if (key == V) clipboard_.shortcut_seen();
    if (key == CONTROL) clipboard_.ctrl_seen();
    return {};
  }
  Result<void> release(platform::KeyCode) override { return {}; }
  platform::KeyCode paste_modifier() const override { return CONTROL; }
  platform::KeyCode shift_key() const override { return SHIFT; }
  platform::KeyCode insert_key() const override { return INSERT; }
  platform::KeyCode v_key() const override { return V; }
  bool other_keys_down() override { return false; }

 private:
  CountingClipboard& clipboard_;
};

struct ReaderCase {
  const char* name;
  bool manager_reads;
  // Counted from V's press. Zero still means a read, made at once on the target's thread; nullopt
  // means that none comes.
  std::optional<std::chrono::milliseconds> target_reads_after;
  std::string error;  // empty on success
  bool manager_reads_with_ctrl = false;
};
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

// The slow reader comes well after the fixed pause of FAST.restore.
const ReaderCase READER_CASES[] = {
    {"FastReader", false, milliseconds(0), ""},
    {"SlowReaderPastTheOldFixedDelay", false, milliseconds(70), ""},
    {"ManagerAndTarget", true, milliseconds(30), ""},
    {"NoReader", false, std::nullopt, "clipboard: no application read the text within 1 s"},
    {"OnlyAManagerReadsBeforeTheKeys", true, std::nullopt, "clipboard: no application read the text within 1 s"},
    // No application is asked to paste before V is down: a read before it is
    // never the target's, however close to the shortcut.
    {"OnlyAManagerReadsAsCtrlGoesDown", false, std::nullopt, "clipboard: no application read the text within 1 s",
     true},
    {"AManagerAsCtrlGoesDownAndTheTarget", false, milliseconds(30), "", true},
};

class PasteWaitsForTheRead : public ::testing::TestWithParam<ReaderCase> {};

// The previous text goes back only after the target has read the pasted one;
// unread, the pasted text stays and the paste fails.
TEST_P(PasteWaitsForTheRead, RestoresOnlyAfterTheTargetRead) {
  const ReaderCase& c = GetParam();
  CountingClipboard clipboard(c.manager_reads, c.target_reads_after);
  // Has to be set before the paste, since the flag is looked at when Control goes down.
  if (c.manager_reads_with_ctrl) clipboard.reads_with_ctrl();
  const auto started = steady_clock::now();
  auto result = paste_text("hello", clipboard, [&]() -> Result<std::unique_ptr<platform::KeyEvents>> {
    return std::unique_ptr<platform::KeyEvents>(std::make_unique<ShortcutKeys>(clipboard));
  }, FAST);
  const auto took = steady_clock::now() - started;

  EXPECT_EQ(result.ok() ? "" : result.error().message, c.error);
  const auto writes = clipboard.writes();
  if (c.error.empty()) {
    EXPECT_EQ(clipboard.target_got(), "hello");
    // Stops the test here if the restore is missing, because the next lines index the second
    // write.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].first, "before");
    // The first write comes before V's press, so the restore can be no earlier than the target's
    // delay plus the grace: 70 + 10 = 80 ms for the slow reader, well past the fixed 25 ms. A row
    // without an error must give a delay, since it is dereferenced here.
    EXPECT_GE(writes[1].second - writes[0].second, *c.target_reads_after + FAST.second_read_grace);
  } else {
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, "hello");
    // Giving up early would also leave a single write, so the time shows that the full second was
    // spent waiting.
    EXPECT_GE(took, FAST.read_wait);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteWaitsForTheRead, ::testing::ValuesIn(READER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
