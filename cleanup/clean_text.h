// The client of the cleanup service: asks it to rewrite a transcript in the
// chosen tone. It never fails; whatever goes wrong, the transcript comes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/http.h"

namespace sorrelvane {

// The service's base URL: SORRELVANE_API when it is set and valid UTF-8 (used
// exactly as it is), otherwise DEFAULT_API_BASE. Read on every call.
std::string cleanup_api_base();

// POSTs {"raw":…,"tone":…} to the base URL + "/api/clean" and returns the
// answer's "clean" text untouched when it is a non-blank string; otherwise,
// and on any failure, the raw text. The status code is not looked at. An
// https base URL is never left for plain http by a redirect.
std::string clean_text(std::string_view raw, std::string_view tone);
std::string clean_text(std::string_view raw, std::string_view tone, const http::Options& options);

inline constexpr uint64_t MAX_ANSWER_BYTES = 1024 * 1024;

// 30 s for the answer to begin and 30 s more for all of it; answers of at
// most MAX_ANSWER_BYTES.
http::Options cleanup_http_options();

}  // namespace sorrelvane
