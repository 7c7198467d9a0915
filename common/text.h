// UTF-8 text helpers shared by recognition, cleanup and the controller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorrelvane {

bool is_valid_utf8(std::string_view text);

// Trims characters with the Unicode White_Space property from both ends.
// Invalid UTF-8 at an end is kept, never cut through.
std::string_view trim_white_space(std::string_view text);

bool is_blank(std::string_view text);

// How many code points valid UTF-8 text holds (its bytes that begin one).
size_t character_count(std::string_view utf8);

// Whether the full Unicode lower-case form of text contains the ASCII
// lower-case needle.
bool lower_case_contains(std::string_view text, std::string_view ascii_lower_needle);

// The most a dictation hands to the clipboard or the terminal.
inline constexpr size_t MAX_DELIVERED_BYTES = 64 * 1024;

// The text as it may be pasted or printed: control characters other than
// newline and tab (C0, DEL, C1: escape sequences, bells, carriage returns,
// NULs), bytes that are not UTF-8, bidirectional controls (U+202A-202E,
// U+2066-2069, U+200E, U+200F, U+061C) and zero-width characters (U+200B,
// U+2060, U+FEFF; U+200C and U+200D unless between two non-ASCII characters
// that are not white space) removed; the line separator U+2028 becomes "\n"
// and the paragraph separator U+2029 "\n\n"; then cut after the last whole
// character within MAX_DELIVERED_BYTES.
std::string deliverable_text(std::string_view text);

}  // namespace sorrelvane
