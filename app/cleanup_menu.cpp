/*
 * Builds the tray's cleanup entries, applies the one chosen and decides what the web app entry
 * opens. An entry's id is the prefix plus its mode's name, and the same name is parsed back into
 * the mode when the entry is chosen. Opening the page may have to start a service and wait for its
 * answer, so that part runs on a detached thread and hands its outcome back through the shell's
 * dispatch. Failures along that path end in the settings window.
 */
#include "app/cleanup_menu.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/cleanup_service.h"
#include "app/cleanup_setting.h"
#include "app/preferences.h"
#include "app/windows.h"
#include "cleanup/service_url.h"
#include "common/diagnostics.h"
#include "common/http.h"
#include "common/thread_name.h"
#include "platform/open_url.h"

namespace sorrelvane {
namespace {

using platform::MenuEntry;

// The service's page, when it answers within a few seconds.
std::optional<std::string> answering_service_page(LocalCleanupService* local_service, const CleanupChoice& choice) {
  // An empty URL stands for the local service. Its address() may start the program and blocks
  // meanwhile, so this function must stay off the UI thread.
  Result<std::string> base = choice.service_url;
  if (choice.service_url.empty())
    base = local_service ? local_service->address() : Result<std::string>(make_error("not available here"));
  if (!base) {
    report("cleanup service not started: " + base.error().message);
    return std::nullopt;
  }
  const std::string page = base.value() + "/";
  http::Options options;
  options.response_timeout = std::chrono::seconds(3);
  options.total_timeout = std::chrono::seconds(3);
  options.max_body_bytes = 1024 * 1024;
  // The body is thrown away: the request only finds out whether the page can be fetched before a
  // browser is sent there.
  auto answered = http::get(page, options, [](std::string_view) { return Result<void>(); });
  if (!answered) {
    report("cleanup service at " + base.value() + " does not answer: " + answered.error().message);
    return std::nullopt;
  }
  return page;
}

void show_settings_window(platform::Shell& shell) { show_preferences(shell, "Open Web App", CLEANUP_SECTION); }

void open_page_or_settings(const std::optional<std::string>& page, platform::Shell& shell) {
  if (page) {
    auto opened = platform::open_url(*page);
    if (opened) return;
    report(opened.error().message);
  }
  show_settings_window(shell);
}

}  // namespace

// Off wins over the override, and the override wins over the built-in mode and the saved URL:
// BuiltIn with an override set reads "Cleanup: service at" and the override's host. A URL whose
// host cannot be read is shown whole.
std::string cleanup_place_line(const CleanupChoice& choice, const std::optional<std::string>& api_override) {
  if (choice.mode == CleanupMode::Off) return "Cleanup: off";
  const std::string url = api_override.value_or(choice.service_url);
  if (choice.mode == CleanupMode::BuiltIn && !api_override) return "Cleanup: on this machine";
  if (url.empty()) return "Cleanup: local service on this machine";
  auto host = service_url_host(url);
  return "Cleanup: service at " + (host ? host.value() : url);
}

MenuEntry cleanup_menu(const CleanupChoice& choice, const std::optional<std::string>& api_override) {
  const auto id = [](CleanupMode mode) { return std::string(CLEANUP_ID_PREFIX) + std::string(cleanup_mode_name(mode)); };
  std::vector<MenuEntry> entries{
      MenuEntry::item("cleanup-place", cleanup_place_line(choice, api_override)),
      MenuEntry::radio(id(CleanupMode::BuiltIn), "Built-in (on this machine)", choice.mode == CleanupMode::BuiltIn),
      MenuEntry::radio(id(CleanupMode::Service), "Service (" + service_place(choice) + ")",
                       choice.mode == CleanupMode::Service),
      MenuEntry::radio(id(CleanupMode::Off), "Off \u2014 paste as heard", choice.mode == CleanupMode::Off),
  };
  entries.front().enabled = false;
  // The radio mark follows the saved mode even while an override is set, so this line explains why
  // the two may disagree. With Off the override plays no part and is not mentioned.
  if (api_override && choice.mode != CleanupMode::Off) {
    entries.push_back(MenuEntry::item("cleanup-override", "SORRELVANE_API overrides this: " + *api_override));
    entries.back().enabled = false;
  }
  return MenuEntry::submenu("Cleanup", std::move(entries));
}

bool handle_cleanup_choice(AppState& state, std::string_view id) {
  if (!id.starts_with(CLEANUP_ID_PREFIX)) return false;
  auto mode = cleanup_mode_from_name(id.substr(CLEANUP_ID_PREFIX.size()));
  if (!mode) return false;
  // Keeps the saved address, so switching to another mode and back does not lose it.
  set_cleanup_choice(state, *mode, state.copy_cleanup().service_url);
  return true;
}

void open_web_app(const CleanupChoice& saved, LocalCleanupService* local_service, platform::Shell& shell) {
  const CleanupChoice choice = choice_in_effect(saved);
  if (choice.mode != CleanupMode::Service) return show_settings_window(shell);
  // Starting the local service, or waiting for a remote one, takes time.
  try {
    // The choice is copied because the thread outlives this call; the shell is only referenced and
    // must outlive the thread.
    std::thread([local_service, &shell, choice] {
      name_this_thread("sv-web-app");
      auto page = answering_service_page(local_service, choice);
      shell.dispatch([&shell, page] { open_page_or_settings(page, shell); });
    }).detach();
  } catch (const std::system_error& failure) {
    // std::thread throws when no thread can be started. Control is still on the caller's thread
    // here, so the window is shown without dispatch.
    report(std::string("Open Web App: cannot wait for the cleanup service: ") + failure.what());
    show_settings_window(shell);
  }
}

}  // namespace sorrelvane
