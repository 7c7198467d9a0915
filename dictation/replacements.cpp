#include "dictation/replacements.h"

#include <glib.h>

#include <memory>
#include <optional>
#include <vector>

namespace sorrelvane {
namespace {

// A pattern's stand-in for a run of white space.
constexpr gunichar ANY_SPACE = ' ';

struct Character {
  gunichar original;
  gunichar folded;  // simple lower case
  size_t begin;     // its bytes in the text
  size_t end;
  bool word;   // a letter, a digit or a combining mark
  bool space;
};

bool is_word_character(gunichar c) { return g_unichar_isalnum(c) || g_unichar_ismark(c); }

// Bytes that are not UTF-8 stand for themselves, one by one, and match nothing.
std::vector<Character> characters_of(std::string_view text) {
  std::vector<Character> characters;
  size_t at = 0;
  while (at < text.size()) {
    const char* here = text.data() + at;
    const gunichar c = g_utf8_get_char_validated(here, static_cast<gssize>(text.size() - at));
    const bool valid = c < static_cast<gunichar>(-2);
    const size_t length = valid ? static_cast<size_t>(g_utf8_next_char(here) - here) : 1;
    const gunichar original = valid ? c : 0xFFFD;
    characters.push_back({original, g_unichar_tolower(original), at, at + length, valid && is_word_character(c),
                          valid && g_unichar_isspace(c)});
    at += length;
  }
  return characters;
}

// The folded characters of a rule's side, white space runs as one ANY_SPACE
// and none at either end.
std::vector<gunichar> pattern_of(std::string_view words) {
  std::vector<gunichar> pattern;
  for (const Character& c : characters_of(words)) {
    if (!c.space) {
      pattern.push_back(c.folded);
    } else if (!pattern.empty() && pattern.back() != ANY_SPACE) {
      pattern.push_back(ANY_SPACE);
    }
  }
  if (!pattern.empty() && pattern.back() == ANY_SPACE) pattern.pop_back();
  return pattern;
}

// Where a whole-word match of pattern starting at `from` ends (one past its
// last character), or nothing.
std::optional<size_t> whole_word_match(const std::vector<Character>& text, size_t from,
                                       const std::vector<gunichar>& pattern) {
  if (pattern.empty()) return std::nullopt;
  if (is_word_character(pattern.front()) && from > 0 && text[from - 1].word) return std::nullopt;
  size_t at = from;
  for (const gunichar wanted : pattern) {
    if (wanted == ANY_SPACE) {
      if (at == text.size() || !text[at].space) return std::nullopt;
      while (at < text.size() && text[at].space) ++at;
    } else {
      if (at == text.size() || text[at].folded != wanted) return std::nullopt;
      ++at;
    }
  }
  if (is_word_character(pattern.back()) && at < text.size() && text[at].word) return std::nullopt;
  return at;
}

struct Rule {
  std::vector<gunichar> from;
  std::vector<gunichar> to;  // empty where `to` is `from` in another case: nothing to guard
  const std::string* written;
};

// Whether the match [from, end) lies inside an occurrence of the rule's `to`.
bool inside_its_replacement(const std::vector<Character>& text, size_t from, size_t end, const Rule& rule) {
  if (rule.to.empty()) return false;
  const size_t earliest = from > rule.to.size() ? from - rule.to.size() : 0;
  for (size_t start = earliest; start <= from; ++start) {
    const auto to_end = whole_word_match(text, start, rule.to);
    if (to_end && *to_end >= end) return true;
  }
  return false;
}

std::string upper_case(const std::string& text) {
  std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(text.c_str(), static_cast<gssize>(text.size())),
                                                 g_free);
  return upper.get();
}

std::string with_capital_first(const std::string& text) {
  if (text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* rest = g_utf8_next_char(text.c_str());
  char first[6];
  const gint length = g_unichar_to_utf8(g_unichar_totitle(g_utf8_get_char(text.c_str())), first);
  return std::string(first, static_cast<size_t>(length)) + rest;
}

bool is_capital(gunichar c) { return g_unichar_isupper(c) || g_unichar_istitle(c); }

bool has_capital(const std::string& text) {
  for (const Character& c : characters_of(text)) {
    if (is_capital(c.original)) return true;
  }
  return false;
}

// The rule's `to` in the case of the words it replaces.
std::string cased_like(const std::string& to, std::string_view matched) {
  if (has_capital(to)) return to;
  size_t capitals = 0;
  size_t small = 0;
  std::optional<bool> first_capital;
  for (const Character& c : characters_of(matched)) {
    if (!g_unichar_isalpha(c.original)) continue;
    const bool capital = is_capital(c.original);
    if (!first_capital) first_capital = capital;
    capital ? ++capitals : ++small;
  }
  if (capitals >= 2 && small == 0) return upper_case(to);
  if (first_capital.value_or(false)) return with_capital_first(to);
  return to;
}

std::vector<Rule> compiled(std::span<const Replacement> rules) {
  std::vector<Rule> compiled_rules;
  for (const Replacement& rule : rules) {
    std::vector<gunichar> from = pattern_of(rule.from);
    if (from.empty()) continue;
    std::vector<gunichar> to = pattern_of(rule.to);
    if (to == from) to.clear();
    compiled_rules.push_back({std::move(from), std::move(to), &rule.to});
  }
  return compiled_rules;
}

struct Match {
  const Rule* rule = nullptr;
  size_t end = 0;
};

Match longest_match(const std::vector<Character>& text, size_t from, const std::vector<Rule>& rules) {
  Match best;
  for (const Rule& rule : rules) {
    if (rule.from.front() != text[from].folded) continue;
    const auto end = whole_word_match(text, from, rule.from);
    if (end && *end > best.end && !inside_its_replacement(text, from, *end, rule)) best = {&rule, *end};
  }
  return best;
}

}  // namespace

std::string apply_replacements(std::string_view text, std::span<const Replacement> rules) {
  const std::vector<Rule> compiled_rules = compiled(rules);
  if (compiled_rules.empty()) return std::string(text);
  const std::vector<Character> characters = characters_of(text);
  std::string replaced;
  size_t copied = 0;  // bytes of text already in `replaced`
  for (size_t at = 0; at < characters.size();) {
    const Match match = longest_match(characters, at, compiled_rules);
    if (!match.rule) {
      ++at;
      continue;
    }
    const size_t begin = characters[at].begin;
    const size_t end = characters[match.end - 1].end;
    replaced.append(text.substr(copied, begin - copied));
    replaced += cased_like(*match.rule->written, text.substr(begin, end - begin));
    copied = end;
    at = match.end;
  }
  replaced.append(text.substr(copied));
  return replaced;
}

}  // namespace sorrelvane
