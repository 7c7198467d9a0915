// The general clipboard (the pasteboard on macOS, CLIPBOARD on X11), plain
// text only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace sorrelvane::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Nothing when no plain text is on it or it cannot be read.
  virtual std::optional<std::string> read_text() = 0;
  // Replaces the whole content with one plain string.
  virtual Result<void> write_text(const std::string& text) = 0;
};

// Where the clipboard is served by the UI thread (X11), its methods wait for
// that thread: use them from a worker thread while the main loop runs.
Result<std::unique_ptr<Clipboard>> open_clipboard();

}  // namespace sorrelvane::platform
