/*
 * Shortens a text for the menu without splitting a UTF-8 character.
 */
#include "app/recent_results.h"

namespace sorrelvane {

std::string recent_label(const std::string& text) {
  std::string label;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const bool starts_character = (byte & 0xC0) != 0x80;
    // Continuation bytes are not counted, so the cut comes at the first byte of character 41.
    if (starts_character && ++characters > RECENT_LABEL_CHARACTERS) return label + "\u2026";
    label += (byte == '\n' || byte == '\r' || byte == '\t') ? ' ' : text[i];
  }
  return label;
}

}  // namespace sorrelvane
