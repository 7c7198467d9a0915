// One dictation's text into the focused window: the shortcut that window
// pastes with, and a space first where the text continues the previous
// dictation's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "delivery/paste_shortcut.h"
#include "delivery/spacing.h"
#include "platform/focused_window.h"

namespace sorrelvane {

struct DeliveryOptions {
  // The settings' "space_between_dictations".
  bool space_between_dictations = true;
  // The settings' "terminals", beside the known ones.
  std::vector<std::string> terminals{};
};

// What became of a paste, and the shortcut that fits the window it went to:
// after a failure the text is on the clipboard for the user to paste with it.
struct Delivered {
  Result<void> pasted;
  PasteShortcut shortcut = PasteShortcut::ControlV;
};

class TextDelivery {
 public:
  // The focused window as the session tells it (nothing on Wayland).
  using FocusedWindowSource = std::function<std::optional<platform::FocusedWindow>()>;
  // The focused window's id, where the session names it: a read of the
  // clipboard counts only when that window's application makes it.
  using Paste =
      std::function<Result<void>(const std::string& text, PasteShortcut shortcut, std::optional<uint64_t> window)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  TextDelivery(DeliveryOptions options, FocusedWindowSource focused_window, Paste paste,
               Now now = std::chrono::steady_clock::now);

  // One caller at a time (the dictation worker). Only a paste that went
  // through is remembered as the text the next one may continue.
  Delivered deliver(const std::string& text);

 private:
  std::string spaced(const std::string& text, std::optional<uint64_t> window,
                     std::chrono::steady_clock::time_point now) const;

  DeliveryOptions options_;
  FocusedWindowSource focused_window_;
  Paste paste_;
  Now now_;
  std::optional<LastPaste> last_{};
};

}  // namespace sorrelvane
