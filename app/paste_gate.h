// The quit held back while a text is being pasted: ended half-way, a paste
// would leave Ctrl held down in the window system (every later key a Ctrl
// chord) and the user's previous clipboard text gone.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "delivery/delivery.h"

namespace sorrelvane {

class PasteGate {
 public:
  // How an action held back reaches the UI thread once the paste has ended.
  using ToUiThread = std::function<void(std::function<void()>)>;
  explicit PasteGate(ToUiThread to_ui_thread);

  // Runs `quit` now, or, while a paste runs, on the UI thread once it has
  // ended. From then on no paste begins. Any thread.
  void quit_after_paste(std::function<void()> quit);
  // The dictation worker's paste, unless the quit has begun.
  Delivered paste(const std::function<Delivered()>& deliver);

 private:
  ToUiThread to_ui_thread_;
  std::mutex mutex_;
  bool pasting_ = false;
  bool closed_ = false;
  std::function<void()> held_back_;
};

}  // namespace sorrelvane
