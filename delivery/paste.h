// Delivers a text into the focused application: clipboard, paste shortcut,
// then the previous clipboard text back.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/clipboard.h"
#include "platform/key_events.h"

namespace sorrelvane {

// After the text is on the clipboard, before the first key event.
inline constexpr int PRE_PASTE_DELAY_MS = 80;
// After the last key event, before the previous text is put back: the target
// asks for the clipboard only after it has seen the shortcut.
inline constexpr int RESTORE_DELAY_MS = 250;
// Before each key event.
inline constexpr int KEY_EVENT_DELAY_MS = 20;

using KeyEventsFactory = std::function<Result<std::unique_ptr<platform::KeyEvents>>()>;

// The clipboard receives deliverable_text(text) (common/text.h): no control
// characters but newline and tab, at most MAX_DELIVERED_BYTES.
// Blocks for at least 410 ms on success. On a key-event failure the text
// stays on the clipboard so that the user can paste it by hand. Call from a
// worker thread, never from the UI thread.
Result<void> paste_text(const std::string& text);

// The same with given facilities. The key-event facility is opened only once
// the text is on the clipboard.
Result<void> paste_text(const std::string& text, platform::Clipboard& clipboard,
                        const KeyEventsFactory& open_key_events);

}  // namespace sorrelvane
