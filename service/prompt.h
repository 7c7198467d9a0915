// What a language model is asked: the constant instructions, then the tone,
// then the transcript fenced as text to rewrite.
#pragma once

#include <string_view>

#include "service/engine.h"

namespace sorrelvane::service {

inline constexpr std::string_view FENCE_OPEN = "<transcript>";
inline constexpr std::string_view FENCE_CLOSE = "</transcript>";

// The messages and token bound for rewriting `text` in `tone` (an unknown
// tone is "auto"). The system message is the same on every call; the deadline
// and cancel flag are left for the caller.
RewriteJob build_rewrite_job(std::string_view text, std::string_view tone);

// The text with anything that reads as a fence tag made harmless, so that the
// transcript cannot close its fence and speak as instructions.
std::string neutralise_fences(std::string_view text);

// A rough token count of English text: about four bytes a token.
size_t estimated_tokens(std::string_view text);

}  // namespace sorrelvane::service
