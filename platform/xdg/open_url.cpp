#include "platform/open_url.h"

#include <glib.h>

namespace sorrelvane::platform {

Result<void> open_url(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib spawns through an intermediate
  // child that exits at once, so the opener never becomes our zombie.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
    Error failure{std::string("open: ") + error->message};
    g_error_free(error);
    return failure;
  }
  return {};
}

}  // namespace sorrelvane::platform
