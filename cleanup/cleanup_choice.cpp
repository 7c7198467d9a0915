/*
 * Translates cleanup modes to and from their settings names through one shared table, and puts the
 * environment's service in place of a saved choice.
 */
#include "cleanup/cleanup_choice.h"

#include <cstdlib>
#include <utility>

#include "common/text.h"

namespace sorrelvane {
namespace {

constexpr std::pair<CleanupMode, std::string_view> MODE_NAMES[] = {
    {CleanupMode::BuiltIn, "builtin"}, {CleanupMode::Service, "service"}, {CleanupMode::Off, "off"}};

}  // namespace

std::string_view cleanup_mode_name(CleanupMode mode) {
  for (const auto& [known, name] : MODE_NAMES)
    if (known == mode) return name;
  // Reached only by a value outside the enum's named modes, since the table covers all three.
  return "builtin";
}

std::optional<CleanupMode> cleanup_mode_from_name(std::string_view name) {
  for (const auto& [mode, known] : MODE_NAMES)
    if (known == name) return mode;
  // Matching is exact, so "Builtin" ends here and the caller must choose the fallback.
  return std::nullopt;
}

std::optional<std::string> cleanup_api_override() {
  const char* value = std::getenv("SORRELVANE_API");
  if (value && is_valid_utf8(value)) return std::string(value);
  return std::nullopt;
}

CleanupChoice choice_in_effect(CleanupChoice saved) {
  auto base = cleanup_api_override();
  if (!base || saved.mode == CleanupMode::Off) return saved;
  // It stands for the whole saved choice, the team service's token included.
  return {CleanupMode::Service, std::move(*base), ""};
}

}  // namespace sorrelvane
