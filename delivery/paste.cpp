#include "delivery/paste.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/trace.h"

namespace sorrelvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds OTHER_KEYS_POLL{10};
constexpr milliseconds READ_POLL{5};

void pause(milliseconds duration) { std::this_thread::sleep_for(duration); }

// Ctrl+V sent while the user still holds Alt (from the hot key), Shift or
// Super reaches the application as another chord, which text fields ignore;
// sent while the hot key's own key is held, it goes to the hot key's grab. So
// a press waits for the hand to leave every other key, up to the deadline.
Result<void> wait_for_other_keys_up(platform::KeyEvents& keys, Clock::time_point deadline) {
  while (keys.other_keys_down()) {
    if (Clock::now() >= deadline) return make_error("key: other keys held down");
    pause(OTHER_KEYS_POLL);
  }
  return {};
}

// Releases always go out, so that no key is left held. `just_before` runs
// right before the event is sent.
Result<void> post_key(platform::KeyEvents& keys, platform::KeyCode key, bool down, Clock::time_point deadline,
                      const PasteTiming& timing, const std::function<void()>& just_before) {
  pause(timing.key_event);
  if (down) {
    if (auto clear = wait_for_other_keys_up(keys, deadline); !clear) return clear;
  }
  if (just_before) just_before();
  auto posted = down ? keys.press(key) : keys.release(key);
  if (!posted) return with_prefix("key: ", posted.error());
  return {};
}

// The keys of a shortcut as this keyboard has them.
struct ShortcutKeys {
  std::vector<platform::KeyCode> modifiers;
  platform::KeyCode key;
  const char* key_name;
};

ShortcutKeys keys_of(platform::KeyEvents& keys, PasteShortcut shortcut) {
  switch (shortcut) {
    case PasteShortcut::ControlV: return {{keys.paste_modifier()}, keys.v_key(), "V"};
    case PasteShortcut::ControlShiftV: return {{keys.paste_modifier(), keys.shift_key()}, keys.v_key(), "V"};
    case PasteShortcut::ShiftInsert: return {{keys.shift_key()}, keys.insert_key(), "Insert"};
  }
  return {{keys.paste_modifier()}, keys.v_key(), "V"};
}

// The modifiers down, the key down and up, the modifiers up.
std::vector<std::pair<platform::KeyCode, bool>> key_edges(const ShortcutKeys& chord) {
  std::vector<std::pair<platform::KeyCode, bool>> edges;
  for (platform::KeyCode modifier : chord.modifiers) edges.emplace_back(modifier, true);
  edges.emplace_back(chord.key, true);
  edges.emplace_back(chord.key, false);
  for (auto modifier = chord.modifiers.rbegin(); modifier != chord.modifiers.rend(); ++modifier)
    edges.emplace_back(*modifier, false);
  return edges;
}

// Typed while the shortcut's modifiers are down, the user's keys would become
// chords (Ctrl+A, Ctrl+W) that rewrite the field: the keyboard is held from
// a moment when no other key is down until the shortcut has been let go.
Result<void> hold_free_keyboard(platform::KeyEvents& keys, Clock::time_point deadline) {
  for (;;) {
    if (auto clear = wait_for_other_keys_up(keys, deadline); !clear) return clear;
    keys.hold_keyboard();
    if (!keys.other_keys_down()) return {};
    // Pressed in the instant before the hold: it has to come up first.
    keys.give_back_keyboard();
  }
}

// The clipboard's reads so far, taken just before the shortcut's key goes
// down: no application can have been asked to paste before the compositor
// or X server has that key, so every read counted until then is someone
// else's (a clipboard manager's, a late one of the text set before).
std::optional<unsigned> reads_before_the_key(platform::Clipboard& clipboard) {
  clipboard.catch_up();
  return clipboard.times_read();
}

// On failure the caller drops the facility, which lets go of whatever is
// still held and gives the keyboard back. Sets `reads_before_key` as the
// shortcut's key goes down.
Result<void> post_paste_shortcut(platform::KeyEvents& keys, PasteShortcut shortcut, const PasteTiming& timing,
                                 platform::Clipboard& clipboard, std::optional<unsigned>& reads_before_key) {
  const auto deadline = Clock::now() + timing.other_keys_wait;
  const ShortcutKeys chord = keys_of(keys, shortcut);
  if (auto held = hold_free_keyboard(keys, deadline); !held) return held;
  const auto held_at = Clock::now();
  for (auto [key, down] : key_edges(chord)) {
    const auto take_count = [&] { reads_before_key = reads_before_the_key(clipboard); };
    const bool pastes = key == chord.key && down;
    if (auto posted = post_key(keys, key, down, deadline, timing, pastes ? take_count : std::function<void()>());
        !posted)
      return posted;
    // A modifier pressed in the instant between the check and the key may
    // have joined the chord: whether the application pasted is unknown.
    if (key == chord.key && down && keys.other_keys_down())
      return make_error(std::string("key: another key went down with ") + chord.key_name);
  }
  keys.give_back_keyboard();
  const auto held = std::chrono::duration_cast<milliseconds>(Clock::now() - held_at);
  trace("paste held the keyboard " + std::to_string(held.count()) + " ms");
  return {};
}

// Whether the clipboard was read more than `before` times within the wait.
bool wait_for_read(platform::Clipboard& clipboard, unsigned before, milliseconds wait) {
  const auto start = Clock::now();
  while (clipboard.times_read().value_or(0) <= before) {
    if (Clock::now() - start >= wait) return false;
    pause(READ_POLL);
  }
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  trace("paste read " + std::to_string(waited.count()) + " ms after the shortcut");
  return true;
}

// Until the target has the text, putting the previous one back would hand it
// that one instead: a fixed pause is too short on a busy machine, so the wait
// follows the reads where the clipboard can count them.
Result<void> wait_until_taken(platform::Clipboard& clipboard, std::optional<unsigned> reads_before_keys,
                             const PasteTiming& timing) {
  if (!reads_before_keys) {
    pause(timing.restore);
    return {};
  }
  if (!wait_for_read(clipboard, *reads_before_keys, timing.read_wait)) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timing.read_wait).count();
    return make_error("clipboard: no application read the text within " + std::to_string(seconds) + " s");
  }
  pause(timing.second_read_grace);
  return {};
}

}  // namespace

Result<void> paste_text(const std::string& text, platform::Clipboard& clipboard,
                        const KeyEventsFactory& open_key_events, const PasteTiming& timing,
                        PasteShortcut shortcut) {
  const std::optional<std::string> saved = clipboard.read_text();
  if (auto written = clipboard.write_text(deliverable_text(text)); !written) {
    return with_prefix("clipboard set: ", written.error());
  }
  pause(timing.pre_paste);

  auto keys = open_key_events();
  if (!keys) return keys.error();
  std::optional<unsigned> reads_before_key;
  if (auto sent = post_paste_shortcut(*keys.value(), shortcut, timing, clipboard, reads_before_key); !sent)
    return sent;
  if (auto taken = wait_until_taken(clipboard, reads_before_key, timing); !taken) return taken;

  // A lost restore must not turn a delivered text into a failure.
  if (saved) (void)clipboard.write_text(*saved);
  return {};
}

}  // namespace sorrelvane
