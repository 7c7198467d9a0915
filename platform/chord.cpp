// Reading and writing hot-key chords; no operating system involved.
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/hotkey.h"

namespace sorrelvane::platform {
namespace {

// One spelling of a modifier and the bit it sets. Several spellings share a bit, and chord_label
// writes the first one listed for it, so "Ctrl" has to stand before "Control" and "Super" before
// "Meta".
struct ModifierName {
  std::string_view name;
  Modifier bit;
};

// In the order labels list them.
constexpr ModifierName MODIFIER_NAMES[] = {{"Ctrl", Ctrl}, {"Control", Ctrl}, {"Primary", Ctrl}, {"Alt", Alt},
                                           {"Mod1", Alt},  {"Shift", Shift},  {"Super", Super},
                                           // as KDE and the shortcuts portal name it
                                           {"Meta", Super}, {"Logo", Super}};
// Labels follow this order however the chord was typed: "Shift+Ctrl+a" is shown as "Ctrl+Shift+A".
constexpr Modifier LABEL_ORDER[] = {Ctrl, Alt, Shift, Super};

// Keys that do nothing by themselves in ordinary applications, so binding
// one with no modifier takes nothing from them.
constexpr std::string_view LONE_KEYS[] = {"Pause", "Scroll_Lock", "Print", "Menu", "Insert"};
// Keys that type or edit text: they need a modifier.
constexpr std::string_view EDITING_KEYS[] = {"space",  "Tab",      "Return",    "BackSpace", "Escape", "Delete",
                                             "Home",   "End",      "Page_Up",   "Page_Down", "Up",     "Down",
                                             "Left",   "Right"};

// The casts matter because std::tolower is undefined for a negative char, which a byte outside
// ASCII can be.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<Modifier> modifier_named(std::string_view name) {
  for (auto [known, bit] : MODIFIER_NAMES)
    if (same_ignoring_case(name, known)) return bit;
  return std::nullopt;
}

bool is_function_key(std::string_view name) {
  // At most two characters can follow the F, so once they are known to be digits std::stoi can
  // neither throw nor overflow.
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return false;
  if (!std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return false;
  const int number = std::stoi(std::string(name.substr(1)));
  return number >= 1 && number <= 24;
}

struct Key {
  std::string name;
  bool needs_modifier = true;
};

// Gives the key in one fixed spelling, whatever case it was typed in: "PRINT" becomes "Print" and
// "A" becomes "a". A single "f" is taken as the letter, since a function key needs a digit too.
std::optional<Key> key_named(std::string_view name) {
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return Key{std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])))), true};
  if (is_function_key(name)) return Key{"F" + std::string(name.substr(1)), false};
  for (auto known : LONE_KEYS)
    if (same_ignoring_case(name, known)) return Key{std::string(known), false};
  for (auto known : EDITING_KEYS)
    if (same_ignoring_case(name, known)) return Key{std::string(known), true};
  return std::nullopt;
}

// "<Control><Alt>space" and "Ctrl+Alt+Space" alike: the modifier names,
// then the key name last.
std::vector<std::string_view> chord_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  // A "<" that is never closed ends the loop and stays in the text, to be refused later as part of
  // an unknown name.
  while (text.starts_with('<') && text.find('>') != std::string_view::npos) {
    parts.push_back(text.substr(1, text.find('>') - 1));
    text.remove_prefix(text.find('>') + 1);
  }
  // Searching from 1 keeps a leading plus in its part: "Ctrl++" splits into "Ctrl" and "+", so the
  // refusal can name "+" as the unknown key.
  for (size_t plus; (plus = text.find('+', 1)) != std::string_view::npos; text.remove_prefix(plus + 1))
    parts.push_back(text.substr(0, plus));
  // Pushed even when empty, as after "Ctrl+", so the caller can rely on there being a last part.
  parts.push_back(text);
  return parts;
}

}  // namespace

Result<Chord> parse_chord(std::string_view text) {
  const auto refused = [&](std::string_view why) {
    return make_error("hot key: cannot use \"" + std::string(text) + "\": " + std::string(why));
  };
  const auto parts = chord_parts(text);
  Chord chord;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifier_named(parts[i]);
    if (!modifier) return refused("unknown modifier \"" + std::string(parts[i]) + "\"");
    // Naming a modifier twice, as in "Ctrl+Control+a", sets the same bit again and changes
    // nothing.
    chord.modifiers |= *modifier;
  }
  auto key = key_named(parts.back());
  if (!key) return refused("unknown key \"" + std::string(parts.back()) + "\"");
  // Shift is masked out because with these keys it still types or edits: "Shift+a" is refused,
  // while "Shift+F5" passes as F5 needs no modifier.
  if (key->needs_modifier && (chord.modifiers & ~unsigned{Shift}) == 0)
    return refused("it needs Ctrl, Alt or Super with that key");
  chord.key = std::move(key->name);
  return chord;
}

// Builds the text from the bits and the stored key, so a parsed "<Control><Alt>space" reads
// "Ctrl+Alt+Space". parse_chord accepts that label and gives the same chord back.
std::string chord_label(const Chord& chord) {
  std::string label;
  for (Modifier bit : LABEL_ORDER) {
    if (!(chord.modifiers & bit)) continue;
    for (auto [name, known] : MODIFIER_NAMES) {
      if (known != bit) continue;
      label += std::string(name) + "+";
      // Stops at the first spelling, or Ctrl would be written three times.
      break;
    }
  }
  if (chord.key == "space") return label + "Space";
  if (chord.key.size() == 1) return label + static_cast<char>(std::toupper(static_cast<unsigned char>(chord.key[0])));
  return label + chord.key;
}

}  // namespace sorrelvane::platform
