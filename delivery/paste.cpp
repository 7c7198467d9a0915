#include "delivery/paste.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "common/text.h"

namespace sorrelvane {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Result<void> post_key(platform::KeyEvents& keys, platform::KeyCode key, bool down) {
  pause_ms(KEY_EVENT_DELAY_MS);
  auto posted = down ? keys.press(key) : keys.release(key);
  if (!posted) return with_prefix("key: ", posted.error());
  return {};
}

// Modifier down, V down, V up, modifier up. On failure the caller drops the
// facility, which lets go of whatever is still held.
Result<void> post_paste_shortcut(platform::KeyEvents& keys) {
  const platform::KeyCode modifier = keys.paste_modifier();
  const platform::KeyCode v = keys.v_key();
  const std::pair<platform::KeyCode, bool> events[] = {{modifier, true}, {v, true}, {v, false}, {modifier, false}};
  for (auto [key, down] : events) {
    if (auto posted = post_key(keys, key, down); !posted) return posted;
  }
  return {};
}

}  // namespace

Result<void> paste_text(const std::string& text, platform::Clipboard& clipboard,
                        const KeyEventsFactory& open_key_events) {
  const std::optional<std::string> saved = clipboard.read_text();
  if (auto written = clipboard.write_text(deliverable_text(text)); !written) {
    return with_prefix("clipboard set: ", written.error());
  }
  pause_ms(PRE_PASTE_DELAY_MS);

  auto keys = open_key_events();
  if (!keys) return keys.error();
  if (auto sent = post_paste_shortcut(*keys.value()); !sent) return sent;

  pause_ms(RESTORE_DELAY_MS);
  // A lost restore must not turn a delivered text into a failure.
  if (saved) (void)clipboard.write_text(*saved);
  return {};
}

Result<void> paste_text(const std::string& text) {
  auto clipboard = platform::open_clipboard();
  if (!clipboard) return with_prefix("clipboard: ", clipboard.error());
  return paste_text(text, *clipboard.value(), platform::open_key_events);
}

}  // namespace sorrelvane
