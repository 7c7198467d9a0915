// Random key sequences through the real controller and the real paste steps.
// Most are played in-process, on a simulated keyboard whose hot key grabs
// Alt+Space as the X server does and whose field takes the paste shortcut,
// several lanes at a time; a few dozen go through the real hot key and the
// real paste into a text field of another process, on the test desktop; and
// a few hundred holds, and holds again during the processing, on sway, through
// its own bindings and the Wayland paste into a native Wayland field, and
// ninety on KWin, through the shortcuts portal and the portal paste.
// Recognition and cleanup are stand-ins that take their time, so that presses
// and releases land in every phase of a dictation. After each sequence: every
// result's text is in the field, in order, and nothing else is; every event
// belongs to a run (a hold during one opens the next, which follows it); the
// last event is "ready" and busy is clear.
//
// SORRELVANE_SEED=<n> replays one sequence (in both places);
// SORRELVANE_SEQUENCES=<n> sets how many are played in-process and
// SORRELVANE_DESKTOP_SEQUENCES=<n> how many on the desktop (each from its own
// seed, printed on failure); SORRELVANE_SWAY_SEQUENCES=<n> how many on sway,
// SORRELVANE_KWIN_SEQUENCES=<n> how many on KWin.
// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "delivery/paste.h"
#include "audio/audio_command.h"
#include "common/channel.h"
#include "dictation/controller.h"
#include "platform/clipboard.h"
#include "dictation/page_events.h"
#include "platform/hotkey.h"
#include "platform/key_events.h"
#include "platform/portal/backend.h"
#include "platform/gtk/ui_thread.h"
#include "platform/wayland/backend.h"
#include "platform/x11/backend.h"
#include "tests/common/command_output.h"
#include "tests/common/eventually.h"
#include "tests/common/main_loop.h"
#include "tests/common/paste_target.h"
#include "tests/common/recording_events.h"
#include "tests/common/synthetic_sound.h"
#include "tests/common/x11_driver.h"
#include "tests/common/x11_paste.h"

namespace sorrelvane {
namespace {

using namespace std::chrono_literals;

// One step of a sequence: flip a key, then wait.
struct Step {
  KeySym key;
  int wait_ms;
};

struct Sequence {
  unsigned seed;
  int recognition_ms;
  int cleanup_ms;
  std::vector<Step> steps;
};

// Mostly Alt and Space, in any order, sometimes Shift; mostly short waits,
// sometimes a hold long enough for Xvfb's auto-repeat or a whole dictation.
Sequence make_sequence(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](std::initializer_list<int> choices) {
    return *(choices.begin() + std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random));
  };
  Sequence sequence{seed, pick({0, 0, 50, 300}), pick({0, 0, 50, 300}), {}};
  const int length = std::uniform_int_distribution(2, 8)(random);
  for (int i = 0; i < length; ++i) {
    const KeySym key = pick({0, 0, 0, 1, 1, 1, 2}) == 0 ? XK_Alt_L : pick({1, 1, 1, 2}) == 1 ? XK_space : XK_Shift_L;
    sequence.steps.push_back({key, pick({0, 0, 20, 50, 100, 200, 200, 400, 800})});
  }
  return sequence;
}

// Holds of Alt+Space, each let go Space first, as hands do; some long enough
// to end during the processing of the one before, some with Shift tapped
// between. The waits land presses and releases in every phase.
Sequence make_hold_sequence(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](std::initializer_list<int> choices) {
    return *(choices.begin() + std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random));
  };
  Sequence sequence{seed, pick({0, 50, 300, 800}), pick({0, 50, 300}), {}};
  const int holds = std::uniform_int_distribution(1, 3)(random);
  for (int i = 0; i < holds; ++i) {
    sequence.steps.push_back({XK_Alt_L, pick({0, 20, 50})});
    sequence.steps.push_back({XK_space, pick({50, 100, 300, 600, 1200})});
    sequence.steps.push_back({XK_space, pick({0, 20, 50})});
    sequence.steps.push_back({XK_Alt_L, pick({0, 50, 200, 400, 900})});
    if (pick({0, 0, 0, 1}) == 1) sequence.steps.insert(sequence.steps.end(), {{XK_Shift_L, 30}, {XK_Shift_L, 50}});
  }
  return sequence;
}

std::string describe(const Sequence& sequence) {
  std::ostringstream text;
  text << "seed " << sequence.seed << " (recognition " << sequence.recognition_ms << " ms, cleanup "
       << sequence.cleanup_ms << " ms):";
  for (const Step& step : sequence.steps) text << " " << XKeysymToString(step.key) << "/" << step.wait_ms;
  return text.str();
}

// The pasted texts are "[t<n>]"; the field may also hold spaces that Space
// typed while the chord was not complete.
// (Scanned by hand: std::regex trips GCC 12's uninitialised-use warning in
// the AddressSanitizer build.)
std::vector<std::string> tokens_in(const std::string& field) {
  std::vector<std::string> tokens;
  for (size_t open = field.find("[t"); open != std::string::npos; open = field.find("[t", open + 1)) {
    size_t end = open + 2;
    while (end < field.size() && std::isdigit(static_cast<unsigned char>(field[end]))) ++end;
    if (end > open + 2 && end < field.size() && field[end] == ']') tokens.push_back(field.substr(open, end + 1 - open));
  }
  return tokens;
}

std::string payload_text(const std::string& json_payload) { return nlohmann::json::parse(json_payload); }

// Where a lane's keys go: the test desktop or the simulated keyboard.
class Desk {
 public:
  virtual ~Desk() = default;
  // Flips each key of the sequence in turn, waiting after each; lets go of
  // whatever is still down at the end.
  virtual void play(const Sequence& sequence) = 0;
  virtual Result<void> paste(const std::string& text) = 0;
  virtual std::string field() = 0;
};

// One controller with stand-in steps, driven through a desk.
class Lane {
 public:
  explicit Lane(Desk& desk)
      : desk_(desk), channel_(make_channel<AudioCommand>()), dictation_{page_, steps()} {}

  void on_shortcut(platform::KeyState edge) { on_dictation_shortcut(dictation_, edge); }

  // Plays the sequence and checks what came of it: "" or what went wrong,
  // with the sequence and the events. Call beside the main loop.
  std::string run(const Sequence& sequence) {
    const size_t first_event = events_.events().size();
    recognition_ms_ = sequence.recognition_ms;
    cleanup_ms_ = sequence.cleanup_ms;
    desk_.play(sequence);
    std::string failure;
    if (!ui_thread_caught_up()) {
      failure = "the UI thread is stuck";
    } else if (!eventually([&] { return settled(); }, 20s)) {
      failure = "no end to the runs";
    } else {
      std::this_thread::sleep_for(50ms);  // a field change still on its way
      failure = check(first_event);
    }
    if (failure.empty()) return "";
    std::ostringstream events;
    for (const auto& [event, payload] : events_.events()) events << "\n  " << event << " " << payload;
    return describe(sequence) + ": " + failure + "\nevents:" + events.str();
  }

  int runs() const { return runs_.load(); }
  size_t pasted() {
    size_t pasted = 0;
    for (const auto& [text, ok] : pastes()) pasted += ok;
    return pasted;
  }
  size_t pastes_failed() { return pastes().size() - pasted(); }
  // A paste that fails leaves its text on the clipboard for the user to
  // paste by hand; the pastes after it put that back in turn.
  std::string clipboard_expected(const std::string& copied_before) {
    std::string expected = copied_before;
    for (const auto& [text, ok] : pastes()) {
      if (!ok) expected = text;
    }
    return expected;
  }

 private:
  DictationSteps steps() {
    return {
        // Speech-like sound, so that every run gets past the silence gate.
        [](size_t) { return Recording{voiced_syllables(1.0f), 16000, 1}; },
        [] { return uint64_t{0}; },
        [](std::span<const float> samples, uint32_t, uint16_t) {
          return std::vector<float>(samples.begin(), samples.end());
        },
        [] { return true; },
        [this](ModelProgress&, std::span<const float>, std::span<const float>) -> Result<Transcript> {
          std::this_thread::sleep_for(std::chrono::milliseconds(recognition_ms_.load()));
          return Transcript{"t" + std::to_string(++runs_)};
        },
        [] { return CleanupChoice{}; },
        [this](const std::string& raw, const std::string&, const CleanupChoice&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(cleanup_ms_.load()));
          return CleanedText{"[" + raw + "]", CleanedBy::Service};
        },
        [this](const std::string& text) {
          auto pasted = desk_.paste(text);
          std::lock_guard lock(pastes_mutex_);
          pastes_.push_back({text, pasted.ok()});
          return Delivered{pasted};
        },
        [this] { channel_.first.send(AudioCommand::Start); },
        [this] { channel_.first.send(AudioCommand::Stop); },
        [] { return std::string("auto"); },
    };
  }

  // The UI thread has handled every key event the desk sent it so far. On
  // the desktop, the driver's key() returns once the server has the event,
  // and the server writes it out to the hot key's connection before it
  // answers; a low-priority idle call runs only in a main-loop pass where
  // that connection had nothing left to read (the simulated keyboard's edges
  // are default-priority idle calls). Without this, on a loaded machine, the
  // previous run's "ready" can look like the end while a press is still on
  // its way.
  bool ui_thread_caught_up() {
    const int before = idle_passes_.load();
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer passes) {
          ++*static_cast<std::atomic<int>*>(passes);
          return G_SOURCE_REMOVE;
        },
        &idle_passes_, nullptr);
    g_main_context_wakeup(nullptr);
    return eventually([&] { return idle_passes_.load() > before; }, 20s);
  }

  // Idle: every accepted press has had its run, and the last event is "ready".
  bool settled() {
    const auto events = events_.events();
    return !dictation_.busy.load() && (events.empty() || events.back().second == "\"ready\"");
  }

  // Runs open with "recording" and close with "ready" (a recording inside a
  // run is the next hold's, whose run follows without a "ready" between);
  // the results are the texts whose paste succeeded; the field holds those,
  // in order, and no other text but those whose paste was reported failed.
  std::string check(size_t first_event) {
    const auto events = events_.events();
    bool in_run = false;
    for (size_t i = first_event; i < events.size(); ++i) {
      const auto& [event, payload] = events[i];
      if (payload == "\"recording\"") {
        in_run = true;
      } else if (payload == "\"ready\"") {
        if (!in_run) return "ready without a run";
        in_run = false;
      } else if (!in_run) {
        return "event outside a run: " + event + " " + payload;
      }
    }
    if (in_run) return "the last run never ended";
    std::vector<std::string> results, pasted;
    for (const auto& [event, payload] : events) {
      if (event == "sv-result") results.push_back(payload_text(payload));
    }
    for (const auto& [text, ok] : pastes()) {
      if (ok) pasted.push_back(text);
    }
    if (results != pasted) return "the results are not the texts pasted";
    return match_field();
  }

  std::string match_field() {
    const std::string text = desk_.field();
    const std::vector<std::string> field = tokens_in(text);
    size_t at = 0;
    for (const auto& [pasted, ok] : pastes()) {
      if (at < field.size() && field[at] == pasted) {
        ++at;
      } else if (ok) {
        return "result " + pasted + " is not in the field \"" + text + "\"";
      }
    }
    if (at != field.size()) return "the field holds a text never reported: \"" + text + "\"";
    return "";
  }

  std::vector<std::pair<std::string, bool>> pastes() {
    std::lock_guard lock(pastes_mutex_);
    return pastes_;
  }

  Desk& desk_;
  std::pair<Sender<AudioCommand>, Receiver<AudioCommand>> channel_;
  RecordingEvents events_;
  PageEvents page_{events_};
  Dictation dictation_;
  std::atomic<int> recognition_ms_{0};
  std::atomic<int> cleanup_ms_{0};
  std::atomic<int> runs_{0};
  // Every text that went to the paste step, in order, and whether it succeeded.
  std::mutex pastes_mutex_;
  std::vector<std::pair<std::string, bool>> pastes_;
  // Made before any thread, so the sanitizer sees its start.
  std::atomic<int> idle_passes_{0};
};

// The seeds to play: SORRELVANE_SEED alone, or `count_variable` (else
// `count`) seeds in a row from a random one.
std::vector<unsigned> seeds_to_play(const char* count_variable, unsigned count) {
  if (const char* seed = std::getenv("SORRELVANE_SEED")) return {static_cast<unsigned>(std::stoul(seed))};
  if (const char* wanted = std::getenv(count_variable)) count = static_cast<unsigned>(std::stoul(wanted));
  const unsigned base = std::random_device()();
  std::vector<unsigned> seeds;
  for (unsigned i = 0; i < count; ++i) seeds.push_back(base + i);
  return seeds;
}

void print_summary(const char* where, const std::vector<unsigned>& seeds, int runs, size_t pasted, size_t failed) {
  if (seeds.empty()) return;
  std::printf("%s: %zu sequences from seed %u: %d runs reached recognition, %zu pasted, %zu pastes failed\n", where,
              seeds.size(), seeds.front(), runs, pasted, failed);
}

// The keyboard, the hot key's grab and the focused field as the X server
// has them. Space pressed while Alt alone is down starts the grab: the hot
// key gets the press, and the release of Space whatever else is down then;
// Space pressed otherwise types into the field. A held Space repeats its
// press as Xvfb does, so a repeat can start the grab too. The paste shortcut
// reaches the field only with no other key down (else it is another chord).
// The edges reach the handler through the main loop, as X events do.
class SimulatedDesk final : public Desk {
 public:
  void bind(std::function<void(platform::KeyState)> handler) { handler_ = std::move(handler); }

  void play(const Sequence& sequence) override {
    for (const Step& step : sequence.steps) {
      flip(step.key);
      hold_for(std::chrono::milliseconds(step.wait_ms));
    }
    for (KeySym key : {XK_space, XK_Alt_L, XK_Shift_L}) {
      if (is_down(key)) flip(key);
    }
  }

  Result<void> paste(const std::string& text) override {
    Clipboard clipboard(*this);
    return paste_text(text, clipboard, [this]() -> Result<std::unique_ptr<platform::KeyEvents>> {
      return std::unique_ptr<platform::KeyEvents>(std::make_unique<Keys>(*this));
    });
  }

  std::string field() override {
    std::lock_guard lock(mutex_);
    return field_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Xvfb's auto-repeat: 660 ms, then 25 a second.
  static constexpr std::chrono::milliseconds REPEAT_DELAY{660};
  static constexpr std::chrono::milliseconds REPEAT_INTERVAL{40};
  enum Key : size_t { Alt, Shift, Space, Control, V, KEYS };

  // The clipboard that the field reads at the paste shortcut.
  class Clipboard final : public platform::Clipboard {
   public:
    explicit Clipboard(SimulatedDesk& desk) : desk_(desk) {}
    std::optional<std::string> read_text() override {
      std::lock_guard lock(desk_.mutex_);
      return desk_.clipboard_;
    }
    Result<void> write_text(const std::string& text) override {
      std::lock_guard lock(desk_.mutex_);
      desk_.clipboard_ = text;
      desk_.reads_ = 0;
      return {};
    }
    std::optional<unsigned> times_read() override {
      std::lock_guard lock(desk_.mutex_);
      return desk_.reads_;
    }

   private:
    SimulatedDesk& desk_;
  };

  class Keys final : public platform::KeyEvents {
   public:
    explicit Keys(SimulatedDesk& desk) : desk_(desk) {}
    ~Keys() override {
      for (Key key : {V, Control}) (void)release(key);
    }
    Result<void> press(platform::KeyCode key) override {
      desk_.shortcut_key(static_cast<Key>(key), true);
      return {};
    }
    Result<void> release(platform::KeyCode key) override {
      desk_.shortcut_key(static_cast<Key>(key), false);
      return {};
    }
    platform::KeyCode paste_modifier() const override { return Control; }
    platform::KeyCode shift_key() const override { return Shift; }
    platform::KeyCode insert_key() const override { return KEYS; }  // never pressed: these pastes are Ctrl+V
    platform::KeyCode v_key() const override { return V; }
    bool other_keys_down() override { return desk_.user_keys_down(); }

   private:
    SimulatedDesk& desk_;
  };

  static Key key_of(KeySym key) { return key == XK_Alt_L ? Alt : key == XK_Shift_L ? Shift : Space; }
  bool is_down(KeySym key) {
    std::lock_guard lock(mutex_);
    return down_[key_of(key)];
  }
  bool user_keys_down() {
    std::lock_guard lock(mutex_);
    return down_[Alt] || down_[Shift] || down_[Space];
  }

  void flip(KeySym sym) {
    std::lock_guard lock(mutex_);
    const Key key = key_of(sym);
    down_.flip(key);
    if (key != Space) return;
    if (down_[Space]) {
      space_down_at_ = Clock::now();
      repeats_ = 0;
      press_space();
    } else if (grabbed_) {
      grabbed_ = false;
      send(platform::KeyState::Released);
    }
  }

  // A press of Space, first or repeated: the grab takes it (and drops a
  // repeat), or it types.
  void press_space() {
    if (grabbed_) return;
    if (down_[Alt] && !down_[Shift] && !down_[Control]) {
      grabbed_ = true;
      send(platform::KeyState::Pressed);
    } else {
      field_ += ' ';
    }
  }

  // Waits, repeating Space's press while it is held.
  void hold_for(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    for (auto repeat = next_repeat(); repeat && *repeat < end; repeat = next_repeat()) {
      std::this_thread::sleep_until(*repeat);
      std::lock_guard lock(mutex_);
      ++repeats_;
      press_space();
    }
    std::this_thread::sleep_until(end);
  }

  std::optional<Clock::time_point> next_repeat() {
    std::lock_guard lock(mutex_);
    if (!down_[Space]) return std::nullopt;
    return space_down_at_ + REPEAT_DELAY + repeats_ * REPEAT_INTERVAL;
  }

  // V with Control and nothing else pastes.
  void shortcut_key(Key key, bool down) {
    std::lock_guard lock(mutex_);
    down_[key] = down;
    if (key == V && down && down_[Control] && !down_[Alt] && !down_[Shift] && !down_[Space]) {
      field_ += clipboard_.value_or("");
      ++reads_;
    }
  }

  // As a default-priority idle call on the main loop, as the program's
  // own hop to the UI thread makes it.
  void send(platform::KeyState edge) {
    gtk::dispatch([this, edge] { handler_(edge); });
  }

  std::function<void(platform::KeyState)> handler_;
  std::mutex mutex_;
  std::bitset<KEYS> down_;
  bool grabbed_ = false;
  Clock::time_point space_down_at_;
  int repeats_ = 0;
  std::optional<std::string> clipboard_;
  unsigned reads_ = 0;
  std::string field_;
};

// Many lanes at a time: the sequences mostly wait, each on its own controller.
constexpr unsigned LANES = 10;

TEST(KeySequencesInProcess, EveryResultIsInTheFieldAndEverySequenceEndsReady) {
  become_ui_thread();
  const std::vector<unsigned> seeds = seeds_to_play("SORRELVANE_SEQUENCES", 150);
  const size_t lane_count = std::min<size_t>(LANES, seeds.size());
  // The desks outlive the lanes, whose threads paste into them.
  std::vector<std::unique_ptr<SimulatedDesk>> desks;
  std::vector<std::unique_ptr<Lane>> lanes;
  for (size_t i = 0; i < lane_count; ++i) {
    desks.push_back(std::make_unique<SimulatedDesk>());
    lanes.push_back(std::make_unique<Lane>(*desks.back()));
    desks.back()->bind([lane = lanes.back().get()](platform::KeyState edge) { lane->on_shortcut(edge); });
  }

  // Lane n plays seeds n, n + lane_count, ... up to its first failure.
  const std::vector<std::string> failures = run_beside_main_loop([&] {
    std::vector<std::string> first_failure(lane_count);
    std::vector<std::thread> threads;
    for (size_t lane = 0; lane < lane_count; ++lane) {
      threads.emplace_back([&, lane] {
        for (size_t i = lane; i < seeds.size() && first_failure[lane].empty(); i += lane_count) {
          first_failure[lane] = lanes[lane]->run(make_sequence(seeds[i]));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return first_failure;
  });
  for (const std::string& failure : failures) {
    if (!failure.empty()) ADD_FAILURE() << failure;
  }
  int runs = 0;
  size_t pasted = 0, failed = 0;
  for (auto& lane : lanes) runs += lane->runs(), pasted += lane->pasted(), failed += lane->pastes_failed();
  print_summary("in-process", seeds, runs, pasted, failed);
}

// The test desktop: keys through XTEST, the real hot key and paste, and the
// field of paste_target.py.
class X11Desk final : public Desk {
 public:
  void play(const Sequence& sequence) override {
    for (const Step& step : sequence.steps) {
      const unsigned code = XKeysymToKeycode(driver_.display(), step.key);
      driver_.key(step.key, !driver_.is_down(code));
      std::this_thread::sleep_for(std::chrono::milliseconds(step.wait_ms));
    }
    for (KeySym key : {XK_space, XK_Alt_L, XK_Shift_L}) {
      if (driver_.is_down(XKeysymToKeycode(driver_.display(), key))) driver_.key(key, false);
    }
  }
  Result<void> paste(const std::string& text) override { return paste_on_x11(text); }
  std::string field() override { return target_.text(); }

  bool wait_until_focused() { return target_.wait_until_focused(); }

 private:
  X11Driver driver_;
  PasteTarget target_{PASTE_TARGET};
};

// A Wayland compositor on the test desktop: Alt, Space and Shift on a
// keyboard of the test's own, and the real Wayland paste (data-control and
// the paste keyboard the program uses there) into paste_target.py as a
// native Wayland window.
class WaylandDesk : public Desk {
 public:
  // `keys` takes the evdev code plus `code_offset`; the paste presses its
  // shortcut on what `paste_keys` opens.
  WaylandDesk(platform::KeyCode code_offset, platform::KeyEventsFactory paste_keys)
      : code_offset_(code_offset), paste_keys_(std::move(paste_keys)) {}

  // The field, made once the seat has a keyboard, which its focus needs.
  bool open_field() {
    char** env = g_environ_setenv(g_get_environ(), "GDK_BACKEND", "wayland", TRUE);
    env = g_environ_unsetenv(env, "DISPLAY");
    target_.emplace(PASTE_TARGET, nullptr, env);
    g_strfreev(env);
    return target_->wait_until_focused();
  }

  void play(const Sequence& sequence) override {
    for (const Step& step : sequence.steps) {
      flip(step.key);
      std::this_thread::sleep_for(std::chrono::milliseconds(step.wait_ms));
    }
    for (KeySym key : {XK_space, XK_Alt_L, XK_Shift_L}) {
      if (down_.contains(key)) flip(key);
    }
    // The compositor hands the last edge on through a shell of its own
    // (sway) or over the bus (the portal): it arrives a moment after the key.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Result<void> paste(const std::string& text) override {
    auto clipboard = wayland::open_clipboard();
    if (!clipboard) return clipboard.error();
    return paste_text(text, *clipboard.value(), paste_keys_);
  }
  std::string field() override { return target_->text(); }

 protected:
  Result<void> key(platform::KeyCode evdev_code, bool down) {
    return down ? keys_->press(evdev_code + code_offset_) : keys_->release(evdev_code + code_offset_);
  }

  std::unique_ptr<platform::KeyEvents> keys_;

 private:
  static platform::KeyCode evdev_code_of(KeySym key) {
    if (key == XK_Alt_L) return KEY_LEFTALT;
    if (key == XK_Shift_L) return KEY_LEFTSHIFT;
    return KEY_SPACE;
  }
  void flip(KeySym key) {
    const bool down = !down_.contains(key);
    auto sent = this->key(evdev_code_of(key), down);
    EXPECT_TRUE(sent) << sent.error().message;
    down ? (void)down_.insert(key) : (void)down_.erase(key);
  }

  platform::KeyCode code_offset_;
  platform::KeyEventsFactory paste_keys_;
  std::set<KeySym> down_;
  std::optional<PasteTarget> target_;
};

// sway: Alt, Space and Shift on a virtual keyboard of the test's own; sway's
// bindings of Alt+Space (`--no-repeat`, and `--release`, as users bind them)
// write the edge into a pipe, which this process reads and hands to the hot
// key's handler through the main loop; the paste through data-control and a
// virtual keyboard of its own. sway runs as another user: the pipe is open
// to all.
class SwayDesk final : public WaylandDesk {
 public:
  SwayDesk() : WaylandDesk(XKB_EVDEV_OFFSET, wayland::open_key_events) {
    folder_ = std::filesystem::temp_directory_path() / ("sorrelvane-sequences-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                              ~std::filesystem::perms::others_write);
    pipe_ = folder_ / "edges";
    mkfifo(pipe_.c_str(), 0666);
    chmod(pipe_.c_str(), 0666);
    run_command("swaymsg 'bindsym --no-repeat Mod1+space exec echo press > " + pipe_.string() + "'");
    run_command("swaymsg 'bindsym --release Mod1+space exec echo release > " + pipe_.string() + "'");
  }
  ~SwayDesk() override {
    run_command("swaymsg 'unbindsym Mod1+space'; swaymsg 'unbindsym --release Mod1+space'");
    // Opening the pipe for writing ends the reader's wait.
    stopping_ = true;
    std::ofstream(pipe_) << "\n";
    if (reader_.joinable()) reader_.join();
    std::filesystem::remove_all(folder_);
  }

  // Starts handing the relayed edges to `handler`.
  bool bind(std::function<void(platform::KeyState)> handler) {
    reader_ = std::thread([this, handler = std::move(handler)] { relay(handler); });
    return true;
  }

  bool open_keyboard() {
    auto keys = wayland::open_key_events();
    if (keys) keys_ = std::move(keys).value();
    return keys_ != nullptr;
  }

 private:
  // The virtual keyboard's codes are the keymap's, evdev's plus 8.
  static constexpr platform::KeyCode XKB_EVDEV_OFFSET = 8;

  void relay(const std::function<void(platform::KeyState)>& handler) {
    while (!stopping_) {
      std::ifstream edges(pipe_);
      for (std::string edge; std::getline(edges, edge);) {
        if (edge != "press" && edge != "release") continue;
        const auto state = edge == "press" ? platform::KeyState::Pressed : platform::KeyState::Released;
        gtk::dispatch([handler, state] { handler(state); });
      }
    }
  }

  std::filesystem::path folder_, pipe_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

// A keyboard on KWin's seat as a user's own: a RemoteDesktop portal session
// on a bus connection apart from the program's, which KWin takes as an input
// device of its own (the program's paste keyboard is another). Keys as evdev
// codes.
class PortalUserKeyboard final : public platform::KeyEvents {
 public:
  PortalUserKeyboard() {
    g_main_context_push_thread_default(context_);
    session_ = start_session();
    g_main_context_pop_thread_default(context_);
    // The first key of a new session can be lost.
    if (started()) (void)press(KEY_LEFTSHIFT), (void)release(KEY_LEFTSHIFT), std::this_thread::sleep_for(200ms);
  }
  ~PortalUserKeyboard() override {
    if (bus_) g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  bool started() const { return !session_.empty(); }

  Result<void> press(platform::KeyCode key) override { return send(key, true); }
  Result<void> release(platform::KeyCode key) override { return send(key, false); }
  // Only the program's own keyboard presses shortcuts.
  platform::KeyCode paste_modifier() const override { return KEY_LEFTCTRL; }
  platform::KeyCode shift_key() const override { return KEY_LEFTSHIFT; }
  platform::KeyCode insert_key() const override { return KEY_INSERT; }
  platform::KeyCode v_key() const override { return KEY_V; }
  bool other_keys_down() override { return false; }

 private:
  static constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
  static constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
  static constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";
  static constexpr guint32 KEYBOARD = 1;

  std::string start_session() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return "";
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return "";
    GVariant* created = request("CreateSession", [](GVariantBuilder* options) {
      g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string("userkeyboard"));
    }, nullptr);
    if (!created) return "";
    const char* handle = nullptr;
    std::string session = g_variant_lookup(created, "session_handle", "&s", &handle) ? handle : "";
    g_variant_unref(created);
    if (session.empty()) return "";
    GVariant* selected = request("SelectDevices", [](GVariantBuilder* options) {
      g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(KEYBOARD));
    }, session.c_str());
    if (!selected) return "";
    g_variant_unref(selected);
    GVariant* running = request("Start", [](GVariantBuilder*) {}, session.c_str());
    if (!running) return "";
    guint32 devices = 0;
    const bool keyboard = g_variant_lookup(running, "devices", "u", &devices) && (devices & KEYBOARD);
    g_variant_unref(running);
    return keyboard ? session : "";
  }

  // Calls the method (with the session first, unless null; Start also takes
  // a parent window) and waits for its Request's Response; its results when
  // granted.
  GVariant* request(const char* method, const std::function<void(GVariantBuilder*)>& add_options,
                    const char* session) {
    const std::string token = "userkeyboard" + std::to_string(++requests_);
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string path = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
    struct Answer {
      bool done = false;
      guint32 code = 2;
      GVariant* results = nullptr;
    } answer;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, PORTAL, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          g_variant_get(parameters, "(u@a{sv})", &answer->code, &answer->results);
          answer->done = true;
        },
        &answer, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    add_options(&options);
    GVariant* parameters = !session                                 ? g_variant_new("(a{sv})", &options)
                           : std::string_view(method) == "Start" ? g_variant_new("(osa{sv})", session, "", &options)
                                                                   : g_variant_new("(oa{sv})", session, &options);
    GVariant* reply = g_dbus_connection_call_sync(bus_, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reply && !answer.done && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(context_, FALSE), std::this_thread::sleep_for(5ms);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (answer.code == 0) return answer.results;
    if (answer.results) g_variant_unref(answer.results);
    return nullptr;
  }

  Result<void> send(platform::KeyCode key, bool down) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "NotifyKeyboardKeycode",
        g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(key), down ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      const std::string message = error->message;
      g_error_free(error);
      return make_error("user keyboard: " + message);
    }
    g_variant_unref(reply);
    return {};
  }

  GMainContext* context_ = g_main_context_new();
  GDBusConnection* bus_ = nullptr;
  unsigned requests_ = 0;
  std::string session_;
};

// KWin with the KDE portals: Alt, Space and Shift on a portal keyboard of
// the user's own; the hot key through the program's own GlobalShortcuts
// code, its edges the portal's Activated and Deactivated; the paste through
// data-control and the program's RemoteDesktop portal keyboard, as the
// program pastes on KWin.
class KWinDesk final : public WaylandDesk {
 public:
  KWinDesk() : WaylandDesk(0, portal::open_key_events) {}

  bool open_keyboard() {
    auto keyboard = std::make_unique<PortalUserKeyboard>();
    if (keyboard->started()) keys_ = std::move(keyboard);
    return keys_ != nullptr;
  }

  // Binds Alt+Space in a shortcuts portal session; true once the desktop
  // has named the trigger it bound.
  bool bind(std::function<void(platform::KeyState)> handler) {
    auto hotkey = portal::open_hotkey();
    if (!hotkey) return false;
    hotkey_ = std::move(hotkey).value();
    auto trigger = std::make_shared<std::string>();
    hotkey_->on_trigger_described([trigger](const std::string& named) { *trigger = named; });
    if (!hotkey_->register_chord(platform::Chord{platform::Alt, "space"}, std::move(handler))) return false;
    return run_main_loop_until([&] { return *trigger == "Alt+Space"; }, 15000);
  }

  // GTK reports the focus as KWin gives it and takes keys only a moment
  // later: an "a" typed until the field shows it tells when that is over
  // (the check looks only at the pasted texts).
  bool wait_until_field_takes_keys() {
    for (int attempt = 0; attempt < 30; ++attempt) {
      if (!key(KEY_A, true) || !key(KEY_A, false)) return false;
      if (run_main_loop_until([&] { return field().find('a') != std::string::npos; }, 1000)) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<platform::GlobalHotkey> hotkey_;
};

// Plays hold sequences through a lane on a Wayland desk and checks each. What
// the user had copied looks like a result: pasted in place of one, the field
// would hold a text never reported; it is back on the clipboard at the end
// (unless a paste failed and left its own text there).
void play_holds(Lane& lane, const char* where, const char* count_variable, unsigned count) {
  auto clipboard = wayland::open_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error().message;
  ASSERT_TRUE(clipboard.value()->write_text("[t0]"));
  const std::vector<unsigned> seeds = seeds_to_play(count_variable, count);
  const auto start = std::chrono::steady_clock::now();
  for (unsigned seed : seeds) {
    const std::string failure = run_beside_main_loop([&] { return lane.run(make_hold_sequence(seed)); });
    if (!failure.empty()) FAIL() << failure;
  }
  EXPECT_EQ(clipboard.value()->read_text(), lane.clipboard_expected("[t0]")) << "the text copied before is back";
  print_summary(where, seeds, lane.runs(), lane.pasted(), lane.pastes_failed());
  const auto each = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) /
                    std::max<size_t>(seeds.size(), 1);
  std::printf("%s: %lld ms a sequence\n", where, static_cast<long long>(each.count()));
}

TEST(KeySequencesOnSway, EveryResultIsInTheFieldAndEverySequenceEndsReady) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  become_ui_thread();
  SwayDesk desk;
  ASSERT_TRUE(desk.open_keyboard());
  ASSERT_TRUE(desk.open_field());
  Lane lane(desk);
  desk.bind([&lane](platform::KeyState edge) { lane.on_shortcut(edge); });
  play_holds(lane, "on sway", "SORRELVANE_SWAY_SEQUENCES", 200);
  // The paste waits for every key the seat has down: none fails.
  EXPECT_EQ(lane.pastes_failed(), 0u);
}

TEST(KeySequencesOnKWin, EveryResultIsInTheFieldAndEverySequenceEndsReady) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  become_ui_thread();
  KWinDesk desk;
  ASSERT_TRUE(desk.open_keyboard());
  ASSERT_TRUE(desk.open_field());
  ASSERT_TRUE(desk.wait_until_field_takes_keys());
  Lane lane(desk);
  ASSERT_TRUE(desk.bind([&lane](platform::KeyState edge) { lane.on_shortcut(edge); }));
  // The portal keyboard cannot see a Shift tapped just as the paste
  // presses Ctrl+V: that paste fails, and says so.
  play_holds(lane, "on KWin", "SORRELVANE_KWIN_SEQUENCES", 90);
}

TEST(KeySequencesOnTheDesktop, EveryResultIsInTheFieldAndEverySequenceEndsReady) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  become_ui_thread();
  X11Desk desk;
  Lane lane(desk);
  ASSERT_TRUE(desk.wait_until_focused());
  auto hotkey = x11::open_hotkey();
  ASSERT_TRUE(hotkey) << hotkey.error().message;
  auto registered = hotkey.value()->register_chord(platform::Chord{platform::Alt, "space"},
                                                   [&lane](platform::KeyState edge) { lane.on_shortcut(edge); });
  ASSERT_TRUE(registered) << registered.error().message;

  const std::vector<unsigned> seeds = seeds_to_play("SORRELVANE_DESKTOP_SEQUENCES", 30);
  for (unsigned seed : seeds) {
    const std::string failure = run_beside_main_loop([&] { return lane.run(make_sequence(seed)); });
    if (!failure.empty()) FAIL() << failure;
  }
  print_summary("on the desktop", seeds, lane.runs(), lane.pasted(), lane.pastes_failed());
}

}  // namespace
}  // namespace sorrelvane
