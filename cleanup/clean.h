// A transcript cleaned as chosen: by the rules, a cleanup service or not at all.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cleanup/clean_text.h"
#include "cleanup/cleaned_text.h"
#include "cleanup/cleanup_choice.h"
#include "common/http.h"
#include "common/result.h"

namespace sorrelvane {

// The base URL of the local service, started at the first need; an error
// when it cannot be started.
using LocalService = std::function<Result<std::string>()>;

// The raw transcript cleaned as chosen (SORRELVANE_API applied). Never fails:
// off gives the text as heard without a request; built-in, the rules' text;
// a service, its rewrite, or, when it fails, the rules' text after one
// "sorrelvane: " line that says why. A service without a URL is the local
// one, from `local` (none: there is no local service here).
CleanedText clean(std::string_view raw, std::string_view tone, const CleanupChoice& choice,
                  const LocalService& local = {}, const http::Options& options = cleanup_http_options());

// What a failed service leaves: the rules' text, or the raw text should the
// rules leave nothing of it.
CleanedText rules_instead_of_service(std::string_view raw, std::string_view tone);

}  // namespace sorrelvane
