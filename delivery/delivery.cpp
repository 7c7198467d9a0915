/*
 * One answer about the focused window serves the whole delivery: it picks the shortcut, helps
 * decide whether a space goes first, and is handed on to the paste.
 */
#include "delivery/delivery.h"

#include <utility>

#include "delivery/terminals.h"

namespace sorrelvane {
namespace {

// Ctrl+V, but in a terminal.
PasteShortcut shortcut_for(const std::optional<platform::FocusedWindow>& focused,
                           const std::vector<std::string>& terminals) {
  if (!focused) return PasteShortcut::ControlV;
  if (auto shortcut = terminal_shortcut(*focused, terminals)) return *shortcut;
  return PasteShortcut::ControlV;
}

}  // namespace

TextDelivery::TextDelivery(DeliveryOptions options, FocusedWindowSource focused_window, Paste paste, Now now)
    : options_(std::move(options)),
      focused_window_(std::move(focused_window)),
      paste_(std::move(paste)),
      now_(std::move(now)) {}

std::string TextDelivery::spaced(const std::string& text, std::optional<uint64_t> window,
                                 std::chrono::steady_clock::time_point now) const {
  // last_ is empty until a first paste succeeds, so it is tested before it is read.
  if (!options_.space_between_dictations || !last_ || !continues(*last_, window, now)) return text;
  return needs_space_between(last_->text, text) ? " " + text : text;
}

Delivered TextDelivery::deliver(const std::string& text) {
  const std::optional<platform::FocusedWindow> focused = focused_window_();
  const std::optional<uint64_t> window = focused ? std::optional(focused->id) : std::nullopt;
  const PasteShortcut shortcut = shortcut_for(focused, options_.terminals);
  // Read before the paste, so the time the paste takes counts in the gap to the next dictation.
  const auto now = now_();
  Delivered delivered{paste_(spaced(text, window, now), shortcut, window), shortcut};
  // Keeps the text without the added space; after a failure the earlier paste stays the one to
  // continue.
  if (delivered.pasted) last_ = LastPaste{text, window, now};
  return delivered;
}

}  // namespace sorrelvane
