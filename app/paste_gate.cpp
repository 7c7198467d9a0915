#include "app/paste_gate.h"

#include <utility>

namespace sorrelvane {

PasteGate::PasteGate(ToUiThread to_ui_thread) : to_ui_thread_(std::move(to_ui_thread)) {}

void PasteGate::quit_after_paste(std::function<void()> quit) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (pasting_) {
      held_back_ = std::move(quit);
      return;
    }
  }
  quit();
}

Delivered PasteGate::paste(const std::function<Delivered()>& deliver) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {make_error("paste: Sorrelvane is quitting"), PasteShortcut::ControlV};
    pasting_ = true;
  }
  Delivered delivered = deliver();
  std::function<void()> quit;
  {
    std::lock_guard lock(mutex_);
    pasting_ = false;
    quit = std::exchange(held_back_, nullptr);
  }
  if (quit) to_ui_thread_(std::move(quit));
  return delivered;
}

}  // namespace sorrelvane
