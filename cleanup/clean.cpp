/*
 * Picks who cleans a transcript: the mode in effect returns it as heard, runs the rules, or leaves
 * the switch for a service request.
 */
#include "cleanup/clean.h"

#include <utility>

#include "cleanup/rules.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace sorrelvane {

CleanedText rules_instead_of_service(std::string_view raw, std::string_view tone) {
  std::string text = clean_with_rules(raw, tone);
  // Blank rules' text is replaced only here; the BuiltIn case below returns it as it is.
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
    // Calling an empty std::function throws, so a missing `local` becomes an error and takes the
    // same path as a failed start.
    auto started = local ? local() : Result<std::string>(make_error("not available here"));
    if (!started) {
      report("cleanup not used (local service not started): " + started.error().message);
      return rules_instead_of_service(raw, tone);
    }
    base = std::move(started).value();
  }
  http::Options with_token = options;
  // Replaces any token the caller's options carried, even with an empty one.
  with_token.bearer_token = effective.token;
  return clean_text_with_outcome(raw, tone, base, with_token);
}

}  // namespace sorrelvane
