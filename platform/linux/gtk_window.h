// The pill window's operations over a GtkWindow: an X11 window's placement
// and focus, which a Wayland layer surface replaces (gtk_layer_pill.h).
#pragma once

#include <gtk/gtk.h>

#include "platform/shell.h"

namespace sorrelvane::gtk {

class GtkPillWindow : public platform::Window {
 public:
  explicit GtkPillWindow(GtkWindow* window) : window_(window) {}

  // Until the page has loaded, showing only promises to map the window then:
  // mapped earlier, it would show an empty (without a compositor, black)
  // rectangle for as long as the web process takes to start.
  void page_loaded();

  Result<bool> is_visible() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<platform::PhysicalSize> size() override;
  Result<std::optional<platform::PhysicalSize>> primary_monitor_size() override;
  Result<void> move_to(platform::PhysicalPosition position) override;
  int scale_factor() override;
  Result<void> set_bounds(platform::PhysicalPosition position, platform::PhysicalSize size) override;
  Result<void> take_focus() override;
  Result<void> return_focus() override;

 protected:
  GtkWindow* window() const { return window_; }

 private:
  GtkWindow* window_;
  bool page_loaded_ = false;
  bool show_on_load_ = false;
  // The X window that had the keyboard focus before take_focus; 0 for none.
  unsigned long focus_before_ = 0;
};

}  // namespace sorrelvane::gtk
