#include "app/microphone_menu.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "common/trace.h"
#include "platform/pulse/backend.h"

namespace sorrelvane {
namespace {

using platform::InputSource;
using platform::MenuEntry;

std::string microphone_id(const std::string& name) { return std::string(MICROPHONE_ID_PREFIX) + name; }

}  // namespace

MenuEntry microphone_menu(const std::string& chosen, const std::vector<InputSource>& sources) {
  // A saved device that is not there now records the default one, so
  // "Default" carries the mark until it comes back.
  const bool chosen_present =
      std::any_of(sources.begin(), sources.end(), [&](const InputSource& source) { return source.name == chosen; });
  std::vector<MenuEntry> entries;
  entries.push_back(MenuEntry::radio(microphone_id(""), "Default", !chosen_present));
  for (const InputSource& source : sources) {
    entries.push_back(MenuEntry::radio(microphone_id(source.name), source.description, source.name == chosen));
  }
  return MenuEntry::submenu("Microphone", std::move(entries));
}

bool handle_microphone_choice(AppState& state, std::string_view id) {
  if (!id.starts_with(MICROPHONE_ID_PREFIX)) return false;
  set_microphone(state, std::string(id.substr(MICROPHONE_ID_PREFIX.size())));
  return true;
}

Result<std::unique_ptr<platform::InputSourceWatch>> follow_input_sources(AppState& state, platform::Shell& shell) {
  return pulse::watch_input_sources([&state, &shell](std::vector<InputSource> sources) {
    shell.dispatch([&state, sources = std::move(sources)]() mutable {
      state.replace_input_sources(std::move(sources));
      trace("input sources listed");
    });
  });
}

}  // namespace sorrelvane
