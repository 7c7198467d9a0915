// The pill window's operations over a GtkWindow.
#pragma once

#include <gtk/gtk.h>

#include "platform/shell.h"

namespace sorrelvane::gtk {

class GtkPillWindow final : public platform::Window {
 public:
  explicit GtkPillWindow(GtkWindow* window) : window_(window) {}

  Result<bool> is_visible() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<platform::PhysicalSize> size() override;
  Result<std::optional<platform::PhysicalSize>> primary_monitor_size() override;
  Result<void> move_to(platform::PhysicalPosition position) override;

 private:
  GtkWindow* window_;
};

}  // namespace sorrelvane::gtk
