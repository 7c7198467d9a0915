// Escape cancels a dictation: the hot key holds it from the accepted press
// until the run's end, so that the rest of the time it reaches the focused
// window as ever.
#pragma once

#include <functional>

#include "platform/hotkey.h"

namespace sorrelvane {

class CancelKey {
 public:
  // `busy`: whether a dictation runs; `cancel`: cancels it.
  CancelKey(platform::GlobalHotkey& hotkey, std::function<bool()> busy, std::function<void()> cancel)
      : hotkey_(hotkey), busy_(std::move(busy)), cancel_(std::move(cancel)) {}
  ~CancelKey() { hotkey_.release_cancel_key(); }
  CancelKey(const CancelKey&) = delete;
  CancelKey& operator=(const CancelKey&) = delete;

  // Holds Escape while a dictation runs and releases it once none does;
  // after each key edge and each dictation state. A key that cannot be
  // held is told in one line per dictation. UI thread.
  void follow();

 private:
  platform::GlobalHotkey& hotkey_;
  std::function<bool()> busy_;
  std::function<void()> cancel_;
  bool held_ = false;
  bool refused_ = false;  // for the dictation under way
};

}  // namespace sorrelvane
