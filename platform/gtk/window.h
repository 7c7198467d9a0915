// A web-view window's operations over a GtkWindow: an X11 window's placement
// and focus, which a Wayland layer surface replaces for the pill
// (gtk_layer_pill.h).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/shell.h"

namespace sorrelvane::gtk {

class GtkPillWindow : public platform::Window {
 public:
  // takes_focus: shown raised and focused, else shown leaving the focus be.
  explicit GtkPillWindow(GtkWindow* window, bool takes_focus = false) : window_(window), takes_focus_(takes_focus) {}
  ~GtkPillWindow() override;
  GtkPillWindow(const GtkPillWindow&) = delete;
  GtkPillWindow& operator=(const GtkPillWindow&) = delete;

  // Until the page has loaded, showing only promises to map the window then:
  // mapped earlier, it would show an empty (without a compositor, black)
  // rectangle for as long as the web process takes to start.
  void page_loaded();
  // A page not loaded yet is loaded by the first show; without a loader, it
  // is already on its way.
  void load_page_on_first_show(std::function<void()> load) { load_page_ = std::move(load); }

  Result<bool> is_visible() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<platform::PhysicalSize> size() override;
  Result<std::optional<platform::PhysicalSize>> primary_monitor_size() override;
  Result<void> move_to(platform::PhysicalPosition position) override;
  Result<std::vector<platform::Monitor>> monitors() override;
  Result<platform::PhysicalPosition> position() override;
  Result<void> begin_user_move(std::function<void()> moved) override;
  int scale_factor() override;
  Result<void> set_bounds(platform::PhysicalPosition position, platform::PhysicalSize size) override;
  Result<void> take_focus() override;
  Result<void> return_focus() override;

 protected:
  GtkWindow* window() const { return window_; }

 private:
  void map();
  static gboolean watch_move(gpointer self);
  void stop_watching_move();

  GtkWindow* window_;
  bool takes_focus_;
  std::function<void()> load_page_;
  bool page_loaded_ = false;
  bool show_on_load_ = false;
  // The X window that had the keyboard focus before take_focus; 0 for none.
  unsigned long focus_before_ = 0;
  // While the user moves the window: the poll of the button, where the move
  // began, and what to run after it.
  guint move_watch_ = 0;
  platform::PhysicalPosition move_start_;
  std::function<void()> moved_;
};

}  // namespace sorrelvane::gtk
