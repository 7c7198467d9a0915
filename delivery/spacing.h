// Whether a dictation continues the text of the one before it, and so starts
// with a space: "A." then "B." reads "A. B.".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorrelvane {

// How long after a paste the next one into the same window still continues
// its text. People dictate a paragraph in pieces, stopping to think or to
// read back what landed; after five minutes the cursor has more likely moved
// (another field, a click, typing) than not, and a space at the start of a
// fresh field is worse than a missing one in a continued line.
inline constexpr std::chrono::minutes CONTINUATION_TIME{5};

// A paste that went through: its text as dictated, its window where the
// session names one, and when.
struct LastPaste {
  std::string text;
  std::optional<uint64_t> window;
  std::chrono::steady_clock::time_point at;
};

// Whether `next`, pasted right after `previous`, needs a space between them:
// `previous` ends with a word or punctuation that closes one (". , ; : ! ? )"
// a closing quote...) and `next` starts with a word (or an opening bracket or
// quote). Never before punctuation, never after white space or a newline,
// never with either text empty.
bool needs_space_between(std::string_view previous, std::string_view next);

// Whether a paste into `window` at `now` continues `last`: within
// CONTINUATION_TIME, and into the same window when both are known; where
// the session names no window (Wayland), by time alone.
bool continues(const LastPaste& last, std::optional<uint64_t> window, std::chrono::steady_clock::time_point now);

}  // namespace sorrelvane
