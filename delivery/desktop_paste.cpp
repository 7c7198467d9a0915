#include "delivery/desktop_paste.h"

#include "common/text.h"
#include "delivery/paste.h"

namespace sorrelvane {
namespace {

// Where nothing can press Ctrl+V the text waits on the clipboard, and the
// failure brings the note that says so.
Result<void> leave_on_clipboard(const std::string& text, platform::Clipboard& clipboard) {
  if (auto written = clipboard.write_text(deliverable_text(text)); !written)
    return with_prefix("clipboard set: ", written.error());
  return make_error("key: nothing here can press keys in other windows");
}

// xterm's Shift+Insert pastes the primary selection; a text that did not land
// waits on the clipboard too, which the note names.
Result<void> paste_through_primary_selection(const platform::DesktopBackend& desktop, const std::string& text,
                                             platform::Clipboard& clipboard, const platform::KeyEventsFactory& keys,
                                             std::optional<uint64_t> window) {
  auto selection = desktop.open_primary_selection();
  if (selection && window) selection.value()->count_only_reads_by(*window);
  auto pasted = selection ? paste_text(text, *selection.value(), keys, PASTE_TIMING, PasteShortcut::ShiftInsert)
                          : Result<void>(selection.error());
  if (!pasted) (void)clipboard.write_text(deliverable_text(text));
  return pasted;
}

}  // namespace

Result<void> paste_through_desktop(const platform::DesktopBackend& desktop, const std::string& text,
                                   PasteShortcut shortcut, std::optional<uint64_t> window) {
  auto clipboard = desktop.open_clipboard();
  if (!clipboard) return clipboard.error();
  const platform::KeyEventsFactory key_events = desktop.key_events();
  if (!key_events) return leave_on_clipboard(text, *clipboard.value());
  if (pastes_primary_selection(shortcut))
    return paste_through_primary_selection(desktop, text, *clipboard.value(), key_events, window);
  if (window) clipboard.value()->count_only_reads_by(*window);
  return paste_text(text, *clipboard.value(), key_events, PASTE_TIMING, shortcut);
}

}  // namespace sorrelvane
