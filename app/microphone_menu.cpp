#include "app/microphone_menu.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "common/trace.h"
#include "platform/pulse/backend.h"

namespace sorrelvane {
namespace {

using platform::InputSource;
using platform::MenuEntry;

std::string microphone_id(const std::string& name) { return std::string(MICROPHONE_ID_PREFIX) + name; }

bool is_listed(const std::string& name, const std::vector<InputSource>& sources) {
  return std::any_of(sources.begin(), sources.end(), [&](const InputSource& source) { return source.name == name; });
}

}  // namespace

MenuEntry microphone_menu(const std::string& chosen, const std::vector<InputSource>& sources,
                          const std::string& default_description) {
  // A saved device that is not there now records the default one, so
  // "Default" carries the mark until it comes back.
  const bool chosen_present = is_listed(chosen, sources);
  const std::string default_label = default_description.empty() ? "Default" : "Default (" + default_description + ")";
  std::vector<MenuEntry> entries;
  entries.push_back(MenuEntry::radio(microphone_id(""), default_label, !chosen_present));
  for (const InputSource& source : sources) {
    entries.push_back(MenuEntry::radio(microphone_id(source.name), source.description, source.name == chosen));
  }
  return MenuEntry::submenu("Microphone", std::move(entries));
}

std::optional<std::string> missing_microphone_note(const AppState& state) {
  const std::string chosen = state.copy_microphone();
  // No list yet (or none to be had): nothing is known to be missing.
  if (chosen.empty() || state.input_sources().empty() || is_listed(chosen, state.input_sources())) return std::nullopt;
  return state.describe_input_source(chosen) + " is not connected \u2014 using the default microphone.";
}

void tell_if_microphone_missing(const AppState& state, platform::Shell& shell) {
  shell.dispatch([&state, &shell] {
    if (auto note = missing_microphone_note(state)) shell.emit("sv-note", nlohmann::json(*note).dump());
  });
}

bool handle_microphone_choice(AppState& state, std::string_view id) {
  if (!id.starts_with(MICROPHONE_ID_PREFIX)) return false;
  set_microphone(state, std::string(id.substr(MICROPHONE_ID_PREFIX.size())));
  return true;
}

Result<std::unique_ptr<platform::InputSourceWatch>> follow_input_sources(AppState& state, platform::Shell& shell) {
  return pulse::watch_input_sources([&state, &shell](std::vector<InputSource> sources, InputSource default_source) {
    shell.dispatch([&state, sources = std::move(sources), default_source = std::move(default_source)]() mutable {
      state.replace_input_sources(std::move(sources), std::move(default_source));
      trace("input sources listed");
    });
  });
}

}  // namespace sorrelvane
