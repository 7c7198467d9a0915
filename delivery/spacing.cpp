#include "delivery/spacing.h"

#include <algorithm>
#include <array>

namespace sorrelvane {
namespace {

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `text[at]`; anything that is not UTF-8 reads
// as U+FFFD, which counts as a letter (the text is cleaned before it is
// pasted, so that is rare).
char32_t decode_at(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead;
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0xFFFD;
  char32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return code;
}

char32_t first_character(std::string_view text) { return decode_at(text, 0); }

char32_t last_character(std::string_view text) {
  size_t at = text.size() - 1;
  while (at > 0 && is_continuation_byte(static_cast<unsigned char>(text[at]))) --at;
  return decode_at(text, at);
}

template <size_t N>
bool is_one_of(char32_t c, const std::array<char32_t, N>& set) {
  return std::ranges::find(set, c) != set.end();
}

// Beyond ASCII, letters and most signs end and start words; these do not.
constexpr std::array<char32_t, 8> NON_ASCII_OPENERS{U'\u2014', U'\u2013', U'\u201C', U'\u2018', U'\u00BF', U'\u00A1',
                                                    U'\u00A0', U'\u3000'};
constexpr std::array<char32_t, 7> NON_ASCII_CLOSERS{U'\u2026', U'\u2014', U'\u2013', U'\u201D', U'\u2019', U'\u00A0',
                                                    U'\u3000'};
// What may end the text before a space: a word, or what closes a word or a
// sentence.
constexpr std::array<char32_t, 12> ASCII_ENDINGS{'.', ',', ';', ':', '!', '?', ')', ']', '}', '"', '\'', '%'};
// What may start the text after a space: a word, or what opens one.
constexpr std::array<char32_t, 7> ASCII_OPENINGS{'(', '[', '{', '"', '\'', '$', '#'};

bool ends_word_or_sentence(char32_t c) {
  if (c >= 0x80) return !is_one_of(c, NON_ASCII_OPENERS);
  return is_ascii_alnum(c) || is_one_of(c, ASCII_ENDINGS);
}

bool starts_word(char32_t c) {
  if (c >= 0x80) return !is_one_of(c, NON_ASCII_CLOSERS);
  return is_ascii_alnum(c) || is_one_of(c, ASCII_OPENINGS);
}

}  // namespace

bool needs_space_between(std::string_view previous, std::string_view next) {
  if (previous.empty() || next.empty()) return false;
  return ends_word_or_sentence(last_character(previous)) && starts_word(first_character(next));
}

bool continues(const LastPaste& last, std::optional<uint64_t> window, std::chrono::steady_clock::time_point now) {
  if (now < last.at || now - last.at > CONTINUATION_TIME) return false;
  if (last.window && window) return *last.window == *window;
  return true;
}

}  // namespace sorrelvane
