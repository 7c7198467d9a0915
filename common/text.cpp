#include "common/text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace sorrelvane {
namespace {

struct Decoded {
  char32_t code_point;
  size_t length;
};

// Decodes one UTF-8 sequence at text[at]; nothing when it is malformed.
std::optional<Decoded> decode_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  size_t length;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the white-space character that ends at text[end), or 0.
size_t white_space_before(std::string_view text, size_t end) {
  for (size_t length = 1; length <= 4 && length <= end; ++length) {
    auto decoded = decode_at(text, end - length);
    if (decoded && decoded->length == length) return is_white_space(decoded->code_point) ? length : 0;
  }
  return 0;
}

bool is_control(char32_t cp) {
  return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
}

// Invisible characters that change how text reads without showing: the
// bidirectional embeddings, overrides, isolates and marks (which can make a
// pasted command read backwards), the zero-width space, the word joiner and
// the byte-order mark.
bool is_hidden_format(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C || cp == 0x200B || cp == 0x2060 || cp == 0xFEFF;
}

// The zero-width non-joiner and joiner spell real text (Persian and Indic
// words, emoji sequences such as a family), so they are kept between two
// characters they can join; next to ASCII, white space or an end they only
// hide something, and go.
bool is_joiner(char32_t cp) { return cp == 0x200C || cp == 0x200D; }

bool joins(char32_t cp) { return cp >= 0x80 && !is_white_space(cp) && !is_hidden_format(cp) && !is_joiner(cp); }

bool next_joins(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  auto next = decode_at(text, at);
  return next && joins(next->code_point);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    auto decoded = decode_at(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The only characters whose full lower-case mapping yields an ASCII letter are
// A-Z and KELVIN SIGN (U+212A -> "k"); U+0130 lowers to "i" plus a combining
// dot, which cannot be followed by another ASCII letter. Folding just those,
// and leaving every other character as it is, therefore finds an ASCII needle
// exactly where the full mapping would.
bool lower_case_contains(std::string_view text, std::string_view ascii_lower_needle) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    auto decoded = decode_at(text, at);
    if (decoded && decoded->code_point == 0x212A) {
      folded += 'k';
      at += decoded->length;
      continue;
    }
    const char c = text[at++];
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded.find(ascii_lower_needle) != std::string::npos;
}

std::string deliverable_text(std::string_view text) {
  std::string kept;
  kept.reserve(std::min(text.size(), MAX_DELIVERED_BYTES));
  std::optional<char32_t> previous;  // the last character kept
  for (size_t at = 0; at < text.size();) {
    auto decoded = decode_at(text, at);
    if (!decoded) {
      ++at;
      continue;
    }
    at += decoded->length;
    const char32_t cp = decoded->code_point;
    std::string_view piece = text.substr(at - decoded->length, decoded->length);
    if (is_control(cp) || is_hidden_format(cp)) continue;
    if (is_joiner(cp) && !(previous && joins(*previous) && next_joins(text, at))) continue;
    if (cp == 0x2028) piece = "\n";
    if (cp == 0x2029) piece = "\n\n";
    if (kept.size() + piece.size() > MAX_DELIVERED_BYTES) break;
    kept.append(piece);
    previous = cp;
  }
  return kept;
}

size_t character_count(std::string_view utf8) {
  return static_cast<size_t>(std::ranges::count_if(utf8, [](char byte) { return (byte & 0xC0) != 0x80; }));
}

}  // namespace sorrelvane
