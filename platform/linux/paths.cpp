#include <cstdlib>

#include "platform/paths.h"

namespace sorrelvane::platform {

// The XDG data home: $XDG_DATA_HOME when it is an absolute path, otherwise
// ~/.local/share.
std::optional<std::filesystem::path> data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace sorrelvane::platform
