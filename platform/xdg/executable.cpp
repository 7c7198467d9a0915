/*
 * Finds the running program's file through Linux's /proc link.
 */
#include <system_error>

#include "platform/paths.h"

namespace sorrelvane::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  // With ec passed, a failed lookup returns an error instead of throwing.
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return make_error("executable path: " + ec.message());
  return path;
}

}  // namespace sorrelvane::platform
