#include "cleanup/cleanup_choice.h"

#include <cstdlib>
#include <utility>

#include "cleanup/clean_text.h"
#include "cleanup/rules.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace sorrelvane {
namespace {

constexpr std::pair<CleanupMode, std::string_view> MODE_NAMES[] = {
    {CleanupMode::BuiltIn, "builtin"}, {CleanupMode::Service, "service"}, {CleanupMode::Off, "off"}};

}  // namespace

std::string_view cleanup_mode_name(CleanupMode mode) {
  for (const auto& [known, name] : MODE_NAMES)
    if (known == mode) return name;
  return "builtin";
}

std::optional<CleanupMode> cleanup_mode_from_name(std::string_view name) {
  for (const auto& [mode, known] : MODE_NAMES)
    if (known == name) return mode;
  return std::nullopt;
}

std::optional<std::string> cleanup_api_override() {
  const char* value = std::getenv("SORRELVANE_API");
  if (value && is_valid_utf8(value)) return std::string(value);
  return std::nullopt;
}

CleanupChoice choice_in_effect(CleanupChoice saved) {
  auto base = cleanup_api_override();
  if (!base) return saved;
  // It stands for the whole saved choice, the team service's token included.
  return {CleanupMode::Service, std::move(*base), ""};
}

CleanedText rules_instead_of_service(std::string_view raw, std::string_view tone) {
  std::string text = clean_with_rules(raw, tone);
  if (is_blank(text)) text = raw;
  return {std::move(text), CleanedBy::RulesInsteadOfService};
}

CleanedText clean(std::string_view raw, std::string_view tone, const CleanupChoice& choice, const LocalService& local,
                  const http::Options& options) {
  const CleanupChoice effective = choice_in_effect(choice);
  switch (effective.mode) {
    case CleanupMode::Off:
      return {std::string(raw), CleanedBy::Nobody};
    case CleanupMode::BuiltIn:
      return {clean_with_rules(raw, tone), CleanedBy::Rules};
    case CleanupMode::Service:
      break;
  }
  std::string base = effective.service_url;
  if (base.empty()) {
    auto started = local ? local() : Result<std::string>(make_error("not available here"));
    if (!started) {
      report("cleanup not used (local service not started): " + started.error().message);
      return rules_instead_of_service(raw, tone);
    }
    base = std::move(started).value();
  }
  http::Options with_token = options;
  with_token.bearer_token = effective.token;
  return clean_text_with_outcome(raw, tone, base, with_token);
}

}  // namespace sorrelvane
