#include <cstdlib>

#include "platform/paths.h"

namespace sorrelvane::platform {

namespace {

// An XDG base directory: the variable when it holds an absolute path (the
// XDG rules have relative ones ignored), otherwise the folder under the home
// folder.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const std::filesystem::path& under_home) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / under_home;
}

}  // namespace

std::optional<std::filesystem::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace sorrelvane::platform
