// Random key sequences through the real hot key, the real controller and the
// real paste into a text field of another process, on the test desktop.
// Recognition and cleanup are stand-ins that take their time, so that presses
// and releases land in every phase of a dictation. After each sequence: every
// result's text is in the field, in order, and nothing else is; the runs never
// overlap; the last event is "ready" and busy is clear.
//
// SORRELVANE_SEED=<n> replays one sequence; SORRELVANE_SEQUENCES=<n> sets how
// many are played (each from its own seed, printed on failure).
// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "delivery/paste.h"
#include "audio/audio_command.h"
#include "common/channel.h"
#include "dictation/controller.h"
#include "dictation/page_events.h"
#include "platform/hotkey.h"
#include "tests/common/counted_threads.h"
#include "tests/common/eventually.h"
#include "tests/common/main_loop.h"
#include "tests/common/paste_target.h"
#include "tests/common/recording_events.h"
#include "tests/common/synthetic_sound.h"
#include "tests/common/x11_driver.h"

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

class KeySequences : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    become_ui_thread();
  }

  KeySequences()
      : channel_(make_channel<AudioCommand>()), dictation_{page_, steps()} {
    dictation_.start_thread = threads_.starter();
  }
  ~KeySequences() override { EXPECT_TRUE(threads_.wait_until_all_ended()); }

  DictationSteps steps() {
    return {
        // Speech-like sound, so that every run gets past the silence gate.
        [](size_t) { return Recording{voiced_syllables(1.0f), 16000, 1}; },
        [] { return uint64_t{0}; },
        [](std::span<const float> samples, uint32_t, uint16_t) {
          return std::vector<float>(samples.begin(), samples.end());
        },
        [] { return true; },
        [this](ModelProgress&, std::span<const float>) -> Result<std::string> {
          std::this_thread::sleep_for(std::chrono::milliseconds(recognition_ms_.load()));
          return "t" + std::to_string(++runs_);
        },
        [] { return CleanupChoice{}; },
        [this](const std::string& raw, const std::string&, const CleanupChoice&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(cleanup_ms_.load()));
          return CleanedText{"[" + raw + "]", CleanedBy::Service};
        },
        [this](const std::string& text) {
          auto pasted = paste_text(text);
          std::lock_guard lock(pastes_mutex_);
          pastes_.push_back({text, pasted.ok()});
          return pasted;
        },
        [this] { channel_.first.send(AudioCommand::Start); },
        [this] { channel_.first.send(AudioCommand::Stop); },
        [] { return std::string("auto"); },
    };
  }

  void play(const Sequence& sequence) {
    recognition_ms_ = sequence.recognition_ms;
    cleanup_ms_ = sequence.cleanup_ms;
    for (const Step& step : sequence.steps) {
      const unsigned code = XKeysymToKeycode(driver_.display(), step.key);
      driver_.key(step.key, !driver_.is_down(code));
      std::this_thread::sleep_for(std::chrono::milliseconds(step.wait_ms));
    }
    for (KeySym key : {XK_space, XK_Alt_L, XK_Shift_L}) {
      if (driver_.is_down(XKeysymToKeycode(driver_.display(), key))) driver_.key(key, false);
    }
  }

  // The UI thread has handled every key event the X server sent it so far.
  // The driver's key() returns once the server has the event, and the server
  // writes it out to the hot key's connection before it answers; a low-
  // priority idle call runs only in a main-loop pass where that connection
  // had nothing left to read. Without this, on a loaded machine, the previous
  // run's "ready" can look like the end while a press is still on its way.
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
    size_t recordings = 0, readies = 0;
    for (const auto& [event, payload] : events) {
      recordings += event == "sv-state" && payload == "\"recording\"";
      readies += event == "sv-state" && payload == "\"ready\"";
    }
    return !dictation_.busy.load() && recordings == readies && (events.empty() || events.back().second == "\"ready\"");
  }

  // Runs open with "recording" and close with "ready", never nested; the
  // results are the texts whose paste succeeded; the field holds those, in
  // order, and no other text but those whose paste was reported failed.
  std::string check(size_t first_event) {
    const auto events = events_.events();
    bool in_run = false;
    for (size_t i = first_event; i < events.size(); ++i) {
      const auto& [event, payload] = events[i];
      if (payload == "\"recording\"") {
        if (in_run) return "a second recording inside a run";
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
    const std::vector<std::string> field = tokens_in(target_.text());
    size_t at = 0;
    for (const auto& [text, ok] : pastes()) {
      if (at < field.size() && field[at] == text) {
        ++at;
      } else if (ok) {
        return "result " + text + " is not in the field \"" + target_.text() + "\"";
      }
    }
    if (at != field.size()) return "the field holds a text never reported: \"" + target_.text() + "\"";
    return "";
  }

  std::vector<std::pair<std::string, bool>> pastes() {
    std::lock_guard lock(pastes_mutex_);
    return pastes_;
  }

  CountedThreads threads_;
  std::pair<Sender<AudioCommand>, Receiver<AudioCommand>> channel_;
  RecordingEvents events_;
  PageEvents page_{events_};
  Dictation dictation_;
  std::atomic<int> recognition_ms_{0};
  std::atomic<int> cleanup_ms_{0};
  std::atomic<int> runs_{0};
  // Every text that went to paste_text, in order, and whether it succeeded.
  std::mutex pastes_mutex_;
  std::vector<std::pair<std::string, bool>> pastes_;
  X11Driver driver_;
  PasteTarget target_{PASTE_TARGET};
  // Made before any thread, so the sanitizer sees its start.
  std::atomic<int> idle_passes_{0};
};

TEST_F(KeySequences, EveryResultIsInTheFieldAndEverySequenceEndsReady) {
  ASSERT_TRUE(target_.wait_until_focused());
  auto hotkey = platform::open_global_hotkey();
  ASSERT_TRUE(hotkey) << hotkey.error().message;
  auto registered = hotkey.value()->register_chord(
      platform::Chord{platform::Alt, "space"}, [this](platform::KeyState edge) { on_dictation_shortcut(dictation_, edge); });
  ASSERT_TRUE(registered) << registered.error().message;

  std::vector<unsigned> seeds;
  if (const char* seed = std::getenv("SORRELVANE_SEED")) {
    seeds.push_back(static_cast<unsigned>(std::stoul(seed)));
  } else {
    const char* count = std::getenv("SORRELVANE_SEQUENCES");
    const unsigned base = std::random_device()();
    for (unsigned i = 0; i < (count ? std::stoul(count) : 150u); ++i) seeds.push_back(base + i);
  }

  for (unsigned seed : seeds) {
    const Sequence sequence = make_sequence(seed);
    const size_t first_event = events_.events().size();
    const std::string failure = run_beside_main_loop([&]() -> std::string {
      play(sequence);
      if (!ui_thread_caught_up()) return "the UI thread is stuck";
      if (!eventually([&] { return settled(); }, 20s)) return "no end to the runs";
      std::this_thread::sleep_for(50ms);  // a field change still on its way
      return check(first_event);
    });
    if (!failure.empty()) {
      std::ostringstream events;
      for (const auto& [event, payload] : events_.events()) events << "\n  " << event << " " << payload;
      FAIL() << describe(sequence) << ": " << failure << "\nevents:" << events.str();
    }
  }
  size_t pasted = 0;
  for (const auto& [text, ok] : pastes()) pasted += ok;
  std::printf("%zu sequences from seed %u: %d runs reached recognition, %zu pasted, %zu pastes failed\n", seeds.size(),
              seeds.front(), runs_.load(), pasted, pastes().size() - pasted);
}

}  // namespace
}  // namespace sorrelvane
