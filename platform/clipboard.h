// The general clipboard (the CLIPBOARD selection on X11, the seat's clipboard
// on Wayland), plain text only.
#pragma once

#include <chrono>
#include <cstdint>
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
  // How many times other applications have been handed the text written
  // last: the owner serves each request itself, so it counts them. Nothing
  // where a clipboard cannot tell, and a paste then waits a fixed time before
  // putting the previous text back. Any thread.
  virtual std::optional<unsigned> times_read() { return std::nullopt; }
  // From the next write on, only the reads of the application that owns
  // `window` (the window the text is pasted into) count in times_read: a
  // clipboard manager's never do, nor those of any other program. Where the
  // clipboard cannot tell who reads, every read counts.
  virtual void count_only_reads_by(uint64_t window) { static_cast<void>(window); }
  // Returns once every read the window system asked for so far is in
  // times_read, so that a count taken next holds no read still on its way.
  virtual void catch_up() {}
};

// A previous owner that stopped answering (a stopped process) must not stall
// the paste: past this wait the previous text is left alone, with this line.
constexpr std::chrono::milliseconds PREVIOUS_TEXT_WAIT{500};
inline std::string previous_text_unanswered() {
  return "clipboard: the application that holds it did not answer within " +
         std::to_string(PREVIOUS_TEXT_WAIT.count()) + " ms; the text copied before is not put back after the paste";
}

}  // namespace sorrelvane::platform
