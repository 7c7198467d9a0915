// The client of a cleanup service: asks it to rewrite a transcript in the
// chosen tone. It never fails; whatever goes wrong, the built-in rules clean
// the transcript instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cleanup/cleaned_text.h"
#include "common/http.h"

namespace sorrelvane {

inline constexpr uint64_t MAX_ANSWER_BYTES = 1024 * 1024;

// 30 s for the whole exchange, from the connection to the answer's last
// byte; answers of at most MAX_ANSWER_BYTES.
http::Options cleanup_http_options();

// POSTs {"raw":…,"tone":…} to base_url + "/api/clean" (formed as it is) and
// returns the answer's "clean" text untouched when it is a non-blank string,
// marked as the service's, or as the rules' when a service on this machine
// says its rules wrote it in place of its model ("model_not_used"). The
// status code is not looked at. An https base URL is never left for plain
// http by a redirect. Otherwise (the service down, a time-out or a bad
// answer) it writes one "sorrelvane: cleanup not used (…)" line with the
// reason on standard error and returns the built-in rules' text.
CleanedText clean_text_with_outcome(std::string_view raw, std::string_view tone, const std::string& base_url,
                                    const http::Options& options = cleanup_http_options());

}  // namespace sorrelvane
