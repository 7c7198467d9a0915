#include "app/recent_results.h"

#include <string_view>

namespace sorrelvane {
namespace {

constexpr std::string_view LINE_BREAK_MARK = " \u23CE ";

bool is_line_break(char byte) { return byte == '\n' || byte == '\r'; }
bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

// Tabs as spaces; each run of line breaks, with the blanks around it, as one
// mark, so the lines stay told apart.
std::string on_one_line(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && is_blank(text[end])) ++end;
    const bool breaks = end < text.size() && is_line_break(text[end]);
    while (end < text.size() && (is_blank(text[end]) || is_line_break(text[end]))) ++end;
    if (breaks) {
      line += LINE_BREAK_MARK;
      i = end;
    } else {
      line += is_blank(text[i]) ? ' ' : text[i];
      ++i;
    }
  }
  return line;
}

}  // namespace

std::string recent_label(const std::string& text) {
  const std::string line = on_one_line(text);
  std::string label;
  size_t characters = 0;
  for (const char byte : line) {
    const bool starts_character = (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (starts_character && ++characters > RECENT_LABEL_CHARACTERS) return label + "\u2026";
    label += byte;
  }
  return label;
}

}  // namespace sorrelvane
