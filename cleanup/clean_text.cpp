#include "cleanup/clean_text.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "cleanup/clean.h"
#include "cleanup/service_url.h"
#include "common/diagnostics.h"
#include "common/text.h"

namespace sorrelvane {
namespace {

// The service's answer. "clean" may be a string, null or absent;
// "model_not_used" says that the service's rules wrote it in place of its
// model (too late, failed or rejected).
struct CleanResponse {
  std::optional<std::string> clean;
  bool rules_instead_of_model = false;
};

std::string request_body(std::string_view raw, std::string_view tone) {
  nlohmann::ordered_json body;
  body["raw"] = raw;
  body["tone"] = tone;
  // Compact, non-ASCII as UTF-8. Bytes that are not UTF-8 cannot travel in
  // JSON text; they are replaced rather than allowed to throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Nothing when the body is not JSON, or "clean" is neither a string nor null.
std::optional<CleanResponse> parse_clean_response(const std::string& body) {
  auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  CleanResponse response;
  auto instead = document.find("model_not_used");
  response.rules_instead_of_model = instead != document.end() && instead->is_string();
  auto clean = document.find("clean");
  if (clean == document.end() || clean->is_null()) return response;
  if (!clean->is_string()) return std::nullopt;
  response.clean = clean->get<std::string>();
  return response;
}

// Why a request failed, from the kind of the HTTP client's error: its
// time-outs and its answer cap; anything else means the service is down.
std::string_view failure_reason(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Timeout: return "time-out";
    case ErrorKind::TooLarge: return "bad answer";
    default: return "down";
  }
}

// One line per rewrite that was not used: the user sees only the mark on the
// pill, the line says why.
CleanedText rules_instead(std::string_view raw, std::string_view tone, std::string_view reason,
                          std::string_view detail) {
  report("cleanup not used (" + std::string(reason) + "): " + std::string(detail));
  return rules_instead_of_service(raw, tone);
}

}  // namespace

http::Options cleanup_http_options() {
  http::Options options;
  // The whole exchange, a status line that trickles in included: the
  // response time-out alone starts counting the body only once the status
  // line is whole, and would let a slow peer double the wait.
  options.response_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::seconds(30);
  // No rewrite of a dictation comes near this; a larger answer is refused
  // before it can fill the memory, and the rules clean the text instead.
  options.max_body_bytes = MAX_ANSWER_BYTES;
  return options;
}

CleanedText clean_text_with_outcome(std::string_view raw, std::string_view tone, const std::string& base_url,
                                    const http::Options& options) {
  auto answer = http::post(base_url + "/api/clean", "application/json", request_body(raw, tone), options);
  if (!answer) return rules_instead(raw, tone, failure_reason(answer.error()), answer.error().message);
  auto response = parse_clean_response(answer.value().body);
  if (!response) return rules_instead(raw, tone, "bad answer", "not JSON with a \"clean\" string");
  if (!response->clean || is_blank(*response->clean)) return rules_instead(raw, tone, "bad answer", "no \"clean\" text");
  // A service on this machine that answered with its rules in place of its
  // model (too slow, say) gave what the built-in cleanup would have: the pill
  // says so. Its rules alone, with no model set up, are its normal answer.
  const bool rules_here = response->rules_instead_of_model && is_loopback_url(base_url);
  return {*response->clean, rules_here ? CleanedBy::RulesInsteadOfService : CleanedBy::Service};
}

}  // namespace sorrelvane
