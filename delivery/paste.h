// Delivers a text into the focused application: clipboard, paste shortcut,
// then the previous clipboard text back.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "delivery/paste_shortcut.h"
#include "platform/clipboard.h"
#include "platform/key_events.h"

namespace sorrelvane {

// The pauses and waits of a paste. The program uses PASTE_TIMING; tests of
// the steps pass shorter ones.
struct PasteTiming {
  // After the text is on the clipboard, before the first key event.
  std::chrono::milliseconds pre_paste{80};
  // Where the clipboard cannot tell when the text was read: after the last
  // key event, before the previous text is put back (the target asks for the
  // clipboard only after it has seen the shortcut).
  std::chrono::milliseconds restore{250};
  // Where it can: how long after the shortcut the text waits to be read. A
  // busy machine can take well over a second to deliver the shortcut and
  // schedule the target; a text nobody read by then stays on the clipboard.
  // Whole seconds: the error names it in seconds.
  std::chrono::milliseconds read_wait{3000};
  // After the first read, before the previous text is put back: some targets
  // ask twice (a second format, or a second widget).
  std::chrono::milliseconds second_read_grace{100};
  // Before each key event.
  std::chrono::milliseconds key_event{20};
  // How long the shortcut's key presses wait for the user to let go of other
  // keys (Alt and Space from the hot key, Shift, Super); past it the paste
  // fails.
  std::chrono::milliseconds other_keys_wait{2000};
};
inline constexpr PasteTiming PASTE_TIMING{};

using platform::KeyEventsFactory;

// The clipboard receives deliverable_text(text) (common/text.h): no control
// characters but newline and tab, at most MAX_DELIVERED_BYTES.
// The clipboard is the one the shortcut pastes: the primary selection for
// Shift+Insert. The shortcut goes out alone (Ctrl, Shift, V): while another
// key is down its presses wait, and a key still down after other_keys_wait,
// or one that went down together with V (or Insert), fails the paste.
// The previous text goes back only once another application has read the
// pasted one after the shortcut started (clipboard managers read as soon as
// the text is set, before it); nobody reading it within read_wait fails the
// paste. On any failure the text stays on the clipboard so that the user can
// paste it by hand. With PASTE_TIMING it blocks for at least 260 ms on
// success. Call from a worker thread, never from the UI thread.
// The key-event facility is opened only once the text is on the clipboard.
Result<void> paste_text(const std::string& text, platform::Clipboard& clipboard,
                        const KeyEventsFactory& open_key_events, const PasteTiming& timing = PASTE_TIMING,
                        PasteShortcut shortcut = PasteShortcut::ControlV);

}  // namespace sorrelvane
