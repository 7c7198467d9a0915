// A system-wide hot key that reports both edges on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace sorrelvane::platform {

enum class KeyState { Pressed, Released };

class GlobalHotkey {
 public:
  virtual ~GlobalHotkey() = default;
  // Registers a chord such as "Alt+Space". The handler receives every edge,
  // in order, on the UI thread, one press and one release per physical press.
  virtual Result<void> register_chord(const std::string& chord, std::function<void(KeyState)> handler) = 0;
};

// Create and destroy it on the UI thread. Errors carry the tag "hot key: ".
Result<std::unique_ptr<GlobalHotkey>> open_global_hotkey();

}  // namespace sorrelvane::platform
