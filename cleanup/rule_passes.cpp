#include "cleanup/rule_passes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sorrelvane::rules {
namespace {

bool is_mark(const Tokens& tokens, size_t i, std::string_view mark) {
  return i < tokens.size() && tokens[i].kind == Kind::Mark && tokens[i].text == mark;
}

bool is_word_at(const Tokens& tokens, size_t i) { return i < tokens.size() && tokens[i].kind == Kind::Word; }

void erase(Tokens& tokens, size_t from, size_t to) {
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.begin() + static_cast<std::ptrdiff_t>(to));
}

// ---- spoken punctuation ----

struct SpokenMark {
  std::array<std::string_view, 2> words;  // the second empty for one word
  Token mark;
};

const std::array<SpokenMark, 10> SPOKEN_MARKS = {{
    {{"comma", ""}, {Kind::Mark, ","}},
    {{"period", ""}, {Kind::Mark, "."}},
    {{"full", "stop"}, {Kind::Mark, "."}},
    {{"question", "mark"}, {Kind::Mark, "?"}},
    {{"exclamation", "mark"}, {Kind::Mark, "!"}},
    {{"exclamation", "point"}, {Kind::Mark, "!"}},
    {{"semicolon", ""}, {Kind::Mark, ";"}},
    {{"newline", ""}, {Kind::Break, "\n"}},
    {{"new", "line"}, {Kind::Break, "\n"}},
    {{"new", "paragraph"}, {Kind::Break, "\n\n"}},
}};

// Words that make "period" a noun: "the trial period", "a grace period".
bool modifies_period(std::string_view word) {
  static constexpr std::array<std::string_view, 34> MODIFIERS = {
      "trial",    "grace",   "notice",   "waiting",   "cooling",   "billing", "probation", "probationary", "time",
      "holiday",  "reporting", "transition", "rest",  "study",     "sample",  "test",      "free",         "introductory",
      "warranty", "payment", "accounting", "fiscal",  "school",    "class",   "lunch",     "contract",     "review",
      "evaluation", "same",  "initial",  "final",     "whole",     "entire",  "limited"};
  return one_of(lower(word), MODIFIERS) || word.find('-') != std::string_view::npos;
}

// "3rd", "first": "I have maths 3rd period".
bool is_ordinal(std::string_view word) {
  return is_number(word) && (word.ends_with("st") || word.ends_with("nd") || word.ends_with("rd") ||
                             word.ends_with("th"));
}

// Words after which "that period" / "this period" ends a sentence ("sorry
// about that period", "I'll do that period"); elsewhere ("this period was
// hard", "during that period") it is a noun.
bool ends_with_that(std::string_view word) {
  static constexpr std::array<std::string_view, 12> VERBS_AND_PREPOSITIONS = {
      "about", "with", "do", "did", "does", "done", "like", "said", "know", "see", "mean", "all"};
  return one_of(lower(word), VERBS_AND_PREPOSITIONS);
}

// Whether the spoken words at [first, last] are a noun phrase rather than a
// command: "a new line", "the comma", "the trial period", "a period of".
bool used_as_noun(const Tokens& tokens, size_t first, size_t last, std::string_view head) {
  static constexpr std::array<std::string_view, 5> NOUN_FOLLOWERS = {"of", "separated", "delimited", "character",
                                                                     "characters"};
  if (first == 0 || !is_word_at(tokens, first - 1)) return first == 0;  // nothing before: leave it
  if (is_word_at(tokens, last + 1) && one_of(lower(tokens[last + 1].text), NOUN_FOLLOWERS)) return true;
  const std::string before = lower(tokens[first - 1].text);
  if (is_determiner(before) || before == "another" || before == "extra" || before == "missing") return true;
  if (head != "period") return false;
  if (modifies_period(before) || is_ordinal(before)) return true;  // "the trial period", "3rd period"
  const bool demonstrative = before == "this" || before == "that" || before == "these" || before == "those";
  return demonstrative && !(first >= 2 && is_word_at(tokens, first - 2) && ends_with_that(tokens[first - 2].text));
}

std::optional<size_t> spoken_mark_length(const Tokens& tokens, size_t i, const SpokenMark& spoken) {
  if (!is_word(tokens[i], spoken.words[0])) return std::nullopt;
  if (spoken.words[1].empty()) return 1;
  if (i + 1 < tokens.size() && is_word(tokens[i + 1], spoken.words[1])) return 2;
  return std::nullopt;
}

// ---- fillers ----

// Whether a comma before a filler stays when the filler goes: after an
// interjection or a name ("So, um, I" -> "So, I"; "Hi Sam, um, just"), or
// before a new phrase ("the blog, uh, a post"); not inside a clause ("we
// should, uh, meet" -> "we should meet").
bool keeps_comma(const Tokens& tokens, size_t word, size_t next) {
  static constexpr std::array<std::string_view, 10> PHRASE_STARTS = {"a",   "an",   "the", "i",  "we",
                                                                     "you", "they", "he",  "she", "it"};
  if (next < tokens.size() && tokens[next].kind == Kind::Word && one_of(lower(tokens[next].text), PHRASE_STARTS)) {
    return true;
  }
  static constexpr std::array<std::string_view, 16> INTERJECTIONS = {
      "so",  "well",  "hey", "hi",    "hello", "okay",   "ok",      "yes",
      "yeah", "no",   "oh",  "right", "anyway", "alright", "thanks", "now"};
  const std::string& text = tokens[word].text;
  if (one_of(lower(text), INTERJECTIONS)) return true;
  return is_capitalised(text) && text != "I" && !starts_sentence(tokens, word);
}

// ---- stutters ----

bool may_stutter(std::string_view word) {
  static constexpr std::array<std::string_view, 19> SHORT_WORDS = {
      "the", "a",  "an",    "i",  "we",  "he", "she", "they", "my", "our",
      "your", "their", "to", "and", "of", "for", "with", "but", "if"};
  return one_of(lower(word), SHORT_WORDS);
}

// Repeats whisper writes with a comma between ("I, I will"); other words
// repeat across a comma in plain English ("Thank you, you are great").
bool may_stutter_across_comma(std::string_view word) {
  static constexpr std::array<std::string_view, 5> WORDS = {"i", "we", "the", "a", "my"};
  return one_of(lower(word), WORDS);
}

// "I-I" or "the-the": the word said twice with a hyphen.
std::optional<std::string> hyphen_stutter(std::string_view word) {
  const size_t dash = word.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view first = word.substr(0, dash), second = word.substr(dash + 1);
  if (lower(first) != lower(second) || !may_stutter(first)) return std::nullopt;
  return std::string(first);
}

// ---- corrections ----

struct Marker {
  size_t begin, end;  // the marker's tokens
  enum { NoWait, ScratchThat, IMean } kind;
};

std::optional<Marker> marker_at(const Tokens& tokens, size_t i) {
  const auto pair = [&](std::string_view a, std::string_view b) -> size_t {
    if (!is_word(tokens[i], a)) return 0;
    size_t j = i + 1;
    if (is_mark(tokens, j, ",")) ++j;
    return j < tokens.size() && is_word(tokens[j], b) ? j + 1 : 0;
  };
  if (size_t end = pair("no", "wait"); end) return Marker{i, end, Marker::NoWait};
  if (size_t end = pair("wait", "no"); end) return Marker{i, end, Marker::NoWait};
  if (size_t end = pair("scratch", "that"); end) return Marker{i, end, Marker::ScratchThat};
  if (size_t end = pair("i", "mean"); end) return Marker{i, end, Marker::IMean};
  return std::nullopt;
}

bool is_name(const Tokens& tokens, size_t i) {
  return is_capitalised(tokens[i].text) && tokens[i].text != "I" && !starts_sentence(tokens, i);
}

bool is_day_or_month(std::string_view word) {
  static constexpr std::array<std::string_view, 19> NAMES = {
      "monday", "tuesday", "wednesday", "thursday", "friday",  "saturday",  "sunday",  "january", "february", "march",
      "april",  "may",     "june",      "july",     "august",  "september", "october", "november", "december"};
  return one_of(lower(word), NAMES);
}

// A repair that is a name: capitalised words ending at a mark ("…, no wait,
// Mary."), or a day or month ("…, no wait, Wednesday at 5"); not a sentence
// that merely starts with a capital ("…. No wait, I'll do it.").
bool is_name_repair(const Tokens& tokens, size_t repair) {
  if (is_day_or_month(tokens[repair].text)) return true;
  size_t end = repair;
  while (end < tokens.size() && end - repair < 3 && tokens[end].kind == Kind::Word &&
         is_capitalised(tokens[end].text) && !lower(tokens[end].text).starts_with("i'") && tokens[end].text != "I") {
    ++end;
  }
  return end > repair && (end == tokens.size() || tokens[end].kind != Kind::Word);
}

// The first token of the retracted words that the repair starting at
// `repair` stands for, within the words before `end` (exclusive), or NONE.
size_t retracted_from(const Tokens& tokens, size_t end, size_t repair) {
  constexpr int REACH = 8;  // words looked back for the repair's first word
  const std::string first = lower(tokens[repair].text);
  int words = 0;
  for (size_t i = end; i-- > 0 && words < REACH;) {
    if (ends_sentence(tokens[i])) break;
    if (tokens[i].kind != Kind::Word) continue;
    ++words;
    if (lower(tokens[i].text) == first) return i;
  }
  if (is_number(tokens[repair].text)) {
    words = 0;
    for (size_t i = end; i-- > 0 && words < 3;) {
      if (tokens[i].kind != Kind::Word) break;
      ++words;
      if (is_number(tokens[i].text)) return i;
    }
  }
  const size_t last = end - 1;
  if (is_name_repair(tokens, repair) && tokens[last].kind == Kind::Word && is_name(tokens, last)) {
    size_t from = last;
    while (from > 0 && tokens[from - 1].kind == Kind::Word && is_name(tokens, from - 1)) --from;
    return from;
  }
  return NONE;
}

// Whether the retracted words hold what "I mean" may correct: a number or a name.
bool holds_fact(const Tokens& tokens, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (tokens[i].kind == Kind::Word && (is_number(tokens[i].text) || is_name(tokens, i))) return true;
  }
  return false;
}

// The end (exclusive) of the phrase starting at `from`: the next mark or break.
size_t phrase_end(const Tokens& tokens, size_t from) {
  size_t end = from;
  while (end < tokens.size() && tokens[end].kind == Kind::Word) ++end;
  return end;
}

bool is_auxiliary(std::string_view word) {
  static constexpr std::array<std::string_view, 18> AUXILIARIES = {
      "is",  "are",    "was",   "were", "be",  "been", "will", "would", "can",
      "could", "should", "has", "have", "had", "do",   "does", "did",   "must"};
  return one_of(lower(word), AUXILIARIES);
}

// Whether the repair can stand in the retracted words' place: a short phrase
// ("the 21st of May" for "the 14th"), not a new clause ("the weather is bad"
// after "let's go to the park").
bool parallel(const Tokens& tokens, size_t retracted, size_t retracted_end, size_t repair) {
  constexpr size_t MAX_REPAIR_WORDS = 6;
  const size_t end = phrase_end(tokens, repair);
  if (end - repair > MAX_REPAIR_WORDS) return false;
  for (size_t i = repair; i < end; ++i) {
    if (!is_auxiliary(tokens[i].text)) continue;
    const bool retracted_has_it = std::any_of(tokens.begin() + static_cast<std::ptrdiff_t>(retracted),
                                              tokens.begin() + static_cast<std::ptrdiff_t>(retracted_end),
                                              [&](const Token& t) { return is_word(t, lower(tokens[i].text)); });
    if (!retracted_has_it) return false;
  }
  return true;
}

// The start of the sentence that ends just before `end`.
size_t sentence_start(const Tokens& tokens, size_t end) {
  for (size_t i = end; i-- > 0;) {
    if (ends_sentence(tokens[i])) return i + 1;
  }
  return 0;
}

// Applies the correction at the marker; false when its structure is unclear.
bool correct(Tokens& tokens, const Marker& marker) {
  const size_t retracted_end = previous_word(tokens, marker.begin) + 1;  // 0 when nothing before
  const size_t repair = next_word(tokens, marker.end);
  if (retracted_end == 0 || repair == NONE) return false;
  const bool mark_before = retracted_end < marker.begin, mark_after = repair > marker.end;
  if (marker.kind == Marker::NoWait && !mark_before && !mark_after && !is_number(tokens[repair].text)) return false;
  if (marker.kind == Marker::ScratchThat && !mark_before && !mark_after) return false;
  if (marker.kind == Marker::IMean && !(mark_before && tokens[marker.begin - 1].text == ",")) return false;

  size_t from = retracted_from(tokens, retracted_end, repair);
  if (from != NONE && !parallel(tokens, from, retracted_end, repair)) return false;
  if (from != NONE && marker.kind == Marker::IMean &&
      !(holds_fact(tokens, from, retracted_end) && holds_fact(tokens, repair, std::min(repair + 2, phrase_end(tokens, repair))))) {
    return false;
  }
  const bool own_sentence = ends_sentence(tokens[marker.begin - 1]) && marker.end < tokens.size() &&
                            ends_sentence(tokens[marker.end]);
  if (from == NONE && marker.kind == Marker::ScratchThat && own_sentence) {
    from = sentence_start(tokens, retracted_end);  // "... Scratch that. New sentence."
  }
  if (from == NONE) return false;

  // A repair capitalised only because whisper began a sentence with it.
  static constexpr std::array<std::string_view, 12> FUNCTION_WORDS = {"the", "a",  "an",   "at", "on",   "in",
                                                                      "to",  "by", "from", "for", "with", "and"};
  if (from > 0 && !ends_sentence(tokens[from - 1]) && one_of(lower(tokens[repair].text), FUNCTION_WORDS)) {
    tokens[repair].text = lower(tokens[repair].text);
  }
  erase(tokens, from, repair);
  return true;
}

}  // namespace

void apply_spoken_punctuation(Tokens& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    for (const SpokenMark& spoken : SPOKEN_MARKS) {
      const auto length = spoken_mark_length(tokens, i, spoken);
      if (!length || used_as_noun(tokens, i, i + *length - 1, spoken.words[0])) continue;
      erase(tokens, i + 1, i + *length);
      tokens[i] = spoken.mark;
      if (spoken.mark.text == "\n\n" && tokens[i - 1].kind == Kind::Word) {  // a paragraph ends its sentence
        tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i), Token{Kind::Mark, "."});
      }
      break;
    }
  }
}

void drop_fillers(Tokens& tokens) {
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i].kind != Kind::Word || !is_filler(tokens[i].text)) {
      ++i;
      continue;
    }
    size_t to = i + 1;
    const bool comma_after = is_mark(tokens, to, ",") || is_mark(tokens, to, "...");
    if (comma_after) ++to;
    size_t from = i;
    if (i >= 2 && is_mark(tokens, i - 1, ",")) {
      const bool ends_after = to >= tokens.size() || ends_sentence(tokens[to]);
      const bool keep = tokens[i - 2].kind == Kind::Word && keeps_comma(tokens, i - 2, to);
      if (ends_after || !keep) --from;
    }
    erase(tokens, from, to);
    i = from;
  }
}

void drop_stutters(Tokens& tokens) {
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i].kind == Kind::Word) {
      if (auto single = hyphen_stutter(tokens[i].text)) tokens[i].text = *single;
    }
    const bool comma = is_mark(tokens, i + 1, ",") && is_word_at(tokens, i) && may_stutter_across_comma(tokens[i].text);
    const size_t next = comma ? i + 2 : i + 1;
    const bool stutter = is_word_at(tokens, i) && is_word_at(tokens, next) && may_stutter(tokens[i].text) &&
                         lower(tokens[next].text) == lower(tokens[i].text) &&
                         (!is_capitalised(tokens[next].text) || tokens[next].text == "I");
    if (stutter) {
      erase(tokens, i, next);  // the second keeps its place; "the the the" loses two
    } else {
      ++i;
    }
  }
}

void apply_corrections(Tokens& tokens) {
  for (size_t i = 0; i < tokens.size();) {
    const auto marker = tokens[i].kind == Kind::Word ? marker_at(tokens, i) : std::nullopt;
    i = marker && correct(tokens, *marker) ? 0 : i + 1;  // every correction removes words, so this ends
  }
}

void capitalise_sentences(Tokens& tokens) {
  bool at_start = true;
  for (Token& token : tokens) {
    if (ends_sentence(token)) at_start = true;
    if (token.kind != Kind::Word) continue;
    const std::string lowered = lower(token.text);
    if (lowered == "i" || lowered.starts_with("i'")) token.text[0] = 'I';
    const bool plain = std::none_of(token.text.begin() + 1, token.text.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '/';
    });
    if (at_start && plain) capitalise(token.text);
    at_start = false;
  }
}

}  // namespace sorrelvane::rules
