// A paste through what the session's desktop offers: its clipboard and key
// events, Shift+Insert through its primary selection, or only its clipboard
// where nothing can press keys in other windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "delivery/paste_shortcut.h"
#include "platform/desktop_backend.h"

namespace sorrelvane {

// Any thread but the UI thread (the X11 clipboard is served there). A text
// that did not land waits on the clipboard, where the failure's note sends
// the user. Where the session names the focused window (`window`), only its
// application's reads count as the text taken.
Result<void> paste_through_desktop(const platform::DesktopBackend& desktop, const std::string& text,
                                   PasteShortcut shortcut, std::optional<uint64_t> window);

}  // namespace sorrelvane
