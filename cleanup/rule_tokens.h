// The transcript as the rules see it: words, punctuation marks and line
// breaks, and the word classes the rules decide by. ASCII case only: other
// letters pass through untouched.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sorrelvane::rules {

enum class Kind { Word, Mark, Break };

// A Word keeps inner punctuation ("7:30", "p.m.", "don't", "auth_service.py");
// a Mark is one of , . ? ! : ; ... ; a Break is "\n" or "\n\n".
struct Token {
  Kind kind;
  std::string text;
  bool operator==(const Token&) const = default;
};
using Tokens = std::vector<Token>;

inline constexpr size_t NONE = std::string::npos;

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

Tokens tokenize(std::string_view text);

// Words joined by single spaces, marks against the word before them, breaks
// without spaces around; runs of marks kept to the strongest, marks at a
// line start dropped.
std::string render(const Tokens& tokens);

std::string lower(std::string_view word);
bool is_word(const Token& token, std::string_view ascii_lower);
bool ends_sentence(const Token& token);  // . ? ! or a line break
bool is_capitalised(std::string_view word);  // starts with A-Z
bool is_number(std::string_view word);       // 4, 7:30, $320, 21st, four, third
bool is_determiner(std::string_view word);   // a, the, this, my, ...
bool is_filler(std::string_view word);       // um, uh, er, ah, hmm
void capitalise(std::string& word);

// Index of the first word at or after `from` / the last word before `to`,
// or npos.
size_t next_word(const Tokens& tokens, size_t from);
size_t previous_word(const Tokens& tokens, size_t to);

// Whether the word at index starts a sentence (nothing but marks before it
// since the last sentence end).
bool starts_sentence(const Tokens& tokens, size_t index);

}  // namespace sorrelvane::rules
