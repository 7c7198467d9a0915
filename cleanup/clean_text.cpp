#include "cleanup/clean_text.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/text.h"

namespace sorrelvane {
namespace {

// The service's answer. "clean" may be a string, null or absent.
struct CleanResponse {
  std::optional<std::string> clean;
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
  auto clean = document.find("clean");
  if (clean == document.end() || clean->is_null()) return response;
  if (!clean->is_string()) return std::nullopt;
  response.clean = clean->get<std::string>();
  return response;
}

}  // namespace

http::Options cleanup_http_options() {
  http::Options options;
  options.response_timeout = std::chrono::seconds(30);
  options.body_timeout = std::chrono::seconds(30);
  // No rewrite of a dictation comes near this; a larger answer is refused
  // before it can fill the memory, and the raw text is used.
  options.max_body_bytes = MAX_ANSWER_BYTES;
  return options;
}

std::string cleanup_api_base() {
  const char* value = std::getenv("SORRELVANE_API");
  if (value && is_valid_utf8(value)) return value;
  return DEFAULT_API_BASE;
}

std::string clean_text(std::string_view raw, std::string_view tone) {
  return clean_text(raw, tone, cleanup_http_options());
}

std::string clean_text(std::string_view raw, std::string_view tone, const http::Options& options) {
  const std::string url = cleanup_api_base() + "/api/clean";
  auto answer = http::post(url, "application/json", request_body(raw, tone), options);
  if (!answer) return std::string(raw);
  auto response = parse_clean_response(answer.value().body);
  if (!response || !response->clean || is_blank(*response->clean)) return std::string(raw);
  return *response->clean;
}

}  // namespace sorrelvane
