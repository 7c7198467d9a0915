#include "app/tray_events.h"

#include <nlohmann/json.hpp>

#include "app/tray.h"

namespace sorrelvane {

void TrayFollowingEvents::emit(std::string_view event, std::string_view json_payload) {
  app_.emit(event, json_payload);
  if (event == "sv-state" || event == "sv-note") follow_state(event == "sv-state" ? json_payload : "");
  if (event == "sv-result") follow_result(json_payload);
}

// The microphone is open from "recording" until the next state or note.
void TrayFollowingEvents::follow_state(std::string_view json_payload) {
  const auto icon = json_payload == R"("recording")" ? platform::TrayIcon::Recording : platform::TrayIcon::Idle;
  if (icon_.exchange(icon) == icon) return;
  AppHandle app = app_;
  app_.shell->dispatch([app, icon] { (void)app.shell->set_tray_icon(icon); });
}

void TrayFollowingEvents::follow_result(std::string_view json_payload) {
  auto text = nlohmann::json::parse(json_payload, nullptr, /*allow_exceptions=*/false);
  if (!text.is_string()) return;
  app_.state->recent.add(text.get<std::string>());
  AppHandle app = app_;
  app_.shell->dispatch([app] { refresh_tray(app); });
}

}  // namespace sorrelvane
