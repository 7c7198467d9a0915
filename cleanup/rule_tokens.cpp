/*
 * Splits transcript text into words, end marks and line breaks, turns such a list back into text,
 * and answers the questions the rule passes ask about words. Reading cuts on whitespace and then
 * peels marks off the end of each chunk; writing puts the spacing back and thins out whatever
 * doubled marks or breaks the passes left behind, so a pass can delete tokens without tidying up
 * around them. The word tests compare in lower case against fixed lists. Nothing is kept between
 * calls.
 */
#include "cleanup/rule_tokens.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace sorrelvane::rules {
namespace {

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Words whose final full stop belongs to them ("Dr.", "p.m.", "e.g.").
bool keeps_full_stop(std::string_view stem) {
  static constexpr std::array<std::string_view, 13> TITLES = {"dr", "mr", "mrs", "ms", "prof", "jr", "sr",
                                                              "st", "vs", "etc", "inc", "ltd", "approx"};
  // A stem with a dot inside keeps its last stop when it ends in a letter: "p.m" does, while "3.5"
  // ends in a digit, so in "3.5." the last stop is a sentence end. The stem must not be empty,
  // which add_chunk ensures by checking the size first.
  if (stem.find('.') != std::string_view::npos) return std::isalpha(static_cast<unsigned char>(stem.back()));
  return one_of(lower(stem), TITLES);
}

bool is_mark_char(char c) { return c == ',' || c == '.' || c == '?' || c == '!' || c == ':' || c == ';'; }

// A whitespace-free chunk as a word and the marks that end it.
void add_chunk(std::string_view chunk, Tokens& tokens) {
  // Filled from the back of the chunk to the front, so "what?!" gives "!" then "?"; the reverse
  // loop at the end restores the spoken order.
  std::vector<std::string> marks;
  while (!chunk.empty()) {
    // Tested before single characters, or "..." would come out as three full stops, each ending a
    // sentence.
    if (chunk.ends_with("...") || chunk.ends_with("\u2026")) {
      marks.emplace_back("...");
      chunk.remove_suffix(3);  // "\u2026" is three bytes too
      continue;
    }
    const char last = chunk.back();
    if (!is_mark_char(last)) break;
    // Breaking here leaves the stop on the word. "p.m.," first gives up its comma and then stops
    // at "p.m.".
    if (last == '.' && chunk.size() > 1 && keeps_full_stop(chunk.substr(0, chunk.size() - 1))) break;
    marks.emplace_back(1, last);
    chunk.remove_suffix(1);
  }
  // A chunk made of marks alone leaves nothing here, so tokenize yields no empty Word and later
  // code may read a word's first character.
  if (!chunk.empty()) tokens.push_back({Kind::Word, std::string(chunk)});
  for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) tokens.push_back({Kind::Mark, *mark});
}

size_t trailing_newlines(const std::string& text) {
  const size_t last = text.find_last_not_of('\n');
  return last == std::string::npos ? text.size() : text.size() - 1 - last;
}

int strength(std::string_view mark) {
  if (mark == "?" || mark == "!") return 4;
  if (mark == ".") return 3;
  if (mark == "...") return 2;
  if (mark == ":" || mark == ";") return 1;
  return 0;  // ,
}

}  // namespace

Tokens tokenize(std::string_view text) {
  Tokens tokens;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    int newlines = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) newlines += text[i++] == '\n';
    // Breaks before the first word are dropped, and three or more newlines count as two.
    if (newlines > 0 && !tokens.empty()) tokens.push_back({Kind::Break, newlines > 1 ? "\n\n" : "\n"});
    // Whitespace was consumed, so the bounds check has to run again before a chunk is read.
    if (i > start) continue;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    add_chunk(text.substr(start, i - start), tokens);
  }
  return tokens;
}

std::string render(const Tokens& tokens) {
  std::string out;
  std::string pending_mark;  // the strongest of a run of marks, written before the next word or break
  const auto flush_mark = [&] {
    out += pending_mark;
    pending_mark.clear();
  };
  for (const Token& token : tokens) {
    switch (token.kind) {
      case Kind::Word:
        flush_mark();
        if (!out.empty() && out.back() != '\n') out += ' ';
        out += token.text;
        break;
      case Kind::Mark:
        // With no word on this line to lean on, the mark is dropped, as when a pass removed the
        // words before it.
        if (out.empty() || out.back() == '\n') break;
        // The comparison is strict, so of two equally strong marks the first stays: ", ." gives
        // "." and "? !" gives "?".
        if (pending_mark.empty() || strength(token.text) > strength(pending_mark)) pending_mark = token.text;
        break;
      case Kind::Break:
        flush_mark();
        // Newlines are then added just up to the wanted number, so "\n" followed by "\n\n" gives
        // two newlines and not three.
        if (out.empty()) break;
        while (trailing_newlines(out) < token.text.size()) out += '\n';
        break;
    }
  }
  flush_mark();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string lower(std::string_view word) {
  std::string result(word);
  for (char& c : result) {
    if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool is_word(const Token& token, std::string_view ascii_lower) {
  return token.kind == Kind::Word && lower(token.text) == ascii_lower;
}

bool ends_sentence(const Token& token) {
  return token.kind == Kind::Break ||
         (token.kind == Kind::Mark && (token.text == "." || token.text == "?" || token.text == "!"));
}

bool is_capitalised(std::string_view word) { return !word.empty() && is_ascii_upper(word[0]); }

bool is_number(std::string_view word) {
  static constexpr std::array<std::string_view, 44> WORDS = {  // not "one": mostly a pronoun
      "zero",    "two",      "three",   "four",    "five",     "six",       "seven",    "eight",
      "nine",    "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen",  "sixteen",  "seventeen",
      "eighteen", "nineteen", "twenty",  "thirty",  "forty",   "fifty",    "sixty",     "seventy",  "eighty",
      "ninety",  "hundred",  "thousand", "million", "first",   "second",   "third",     "fourth",   "fifth",
      "sixth",   "seventh",  "eighth",   "ninth",   "tenth",   "eleventh", "twelfth",   "half",     "dozen"};
  if (word.empty()) return false;
  const size_t skip = word[0] == '$' ? 1 : word.starts_with("\u00a3") || word.starts_with("\u20ac") ? 2 : 0;
  // The first character after the currency sign decides, so "21st" and "7:30" count as numbers; a
  // lone "$" does not.
  if (skip < word.size() && is_digit(word[skip])) return true;
  const std::string lowered = lower(word);
  // The endings catch ordinals the list leaves out, such as "sixteenth" and "twentieth".
  return one_of(lowered, WORDS) || (lowered.ends_with("teenth")) || lowered.ends_with("tieth");
}

bool is_determiner(std::string_view word) {
  static constexpr std::array<std::string_view, 19> DETERMINERS = {
      "a",   "an",    "the", "each",  "every", "any",   "no",    "some", "per", "which",
      "my",  "your",  "his", "her",   "its",   "our",   "their", "same", "whose"};
  return one_of(lower(word), DETERMINERS);
}

bool is_filler(std::string_view word) {
  static constexpr std::array<std::string_view, 12> FILLERS = {"um", "umm", "uh",  "uhh", "uhm", "er",
                                                               "erm", "ah",  "hmm", "hm",  "mmm", "ehm"};
  // "ER" and "AH" written in capitals are abbreviations ("the ER"); whisper
  // writes a loud "HMM" in capitals too.
  const bool abbreviation = word.size() == 2 && is_ascii_upper(word[0]) && is_ascii_upper(word[1]);
  return !abbreviation && one_of(lower(word), FILLERS);
}

void capitalise(std::string& word) {
  if (!word.empty() && is_ascii_lower(word[0])) word[0] = static_cast<char>(word[0] - 'a' + 'A');
}

size_t next_word(const Tokens& tokens, size_t from) {
  for (size_t i = from; i < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::Word) return i;
  }
  return std::string::npos;
}

size_t previous_word(const Tokens& tokens, size_t to) {
  // Clamping lets a caller pass NONE to search from the end. The decrement sits inside the test
  // because an unsigned index cannot go below zero.
  for (size_t i = std::min(to, tokens.size()); i-- > 0;) {
    if (tokens[i].kind == Kind::Word) return i;
  }
  return std::string::npos;
}

bool starts_sentence(const Tokens& tokens, size_t index) {
  // Commas and other weak marks are stepped over, so in "Fine. , so" the word "so" still starts a
  // sentence; index 0 does too.
  for (size_t i = index; i-- > 0;) {
    if (ends_sentence(tokens[i])) return true;
    if (tokens[i].kind == Kind::Word) return false;
  }
  return true;
}

}  // namespace sorrelvane::rules
