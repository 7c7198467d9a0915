// The dictation's events on their way to the pill, also followed by the
// tray: its icon shows while the microphone is open, and each delivered text
// joins the "Recent" submenu.
#pragma once

#include <atomic>
#include <string_view>

#include "app/app_handle.h"
#include "platform/events.h"

namespace sorrelvane {

class TrayFollowingEvents final : public platform::EventSink {
 public:
  explicit TrayFollowingEvents(AppHandle app) : app_(app) {}
  // Any thread: passes the event on, then hands the tray's part to the UI
  // thread.
  void emit(std::string_view event, std::string_view json_payload) override;

 private:
  void follow_state(std::string_view json_payload);
  void follow_result(std::string_view json_payload);

  AppHandle app_;
  std::atomic<platform::TrayIcon> icon_{platform::TrayIcon::Idle};
};

}  // namespace sorrelvane
