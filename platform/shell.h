// The desktop web-view shell: one window built from an embedded configuration
// and serving the embedded page, a script bridge for the page, event
// broadcast, a tray icon, and a single hop to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/events.h"

namespace sorrelvane::platform {

struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

// Window operations; called on the UI thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<PhysicalSize> size() = 0;
  // The primary monitor's full size; nothing when there is no monitor.
  virtual Result<std::optional<PhysicalSize>> primary_monitor_size() = 0;
  // Screen coordinates with the primary monitor's top-left corner as origin.
  virtual Result<void> move_to(PhysicalPosition position) = 0;
};

}  // namespace sorrelvane::platform
