/*
 * Rewrites a token list to suit the chosen tone: contractions written out, spoken identifiers
 * joined, a single closing stop removed, or the whole text laid out as an email or a list. The
 * first three edit the tokens in place, so further passes can follow; the two layouts leave their
 * input alone and return finished text. Both layouts work by finding index ranges, copying them
 * out and giving each piece its own capitals and spacing through sentence_text. When the text does
 * not have the shape a layout looks for, it comes back as running text.
 */
#include "cleanup/rule_tones.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cleanup/rule_passes.h"

namespace sorrelvane::rules {
namespace {

bool is_comma(const Token& token) { return token.kind == Kind::Mark && token.text == ","; }

// Copies the range [from, to). Both ends are clamped to the list, but from must not lie beyond to,
// or the iterators would run backwards.
Tokens slice(const Tokens& tokens, size_t from, size_t to) {
  return Tokens(tokens.begin() + static_cast<std::ptrdiff_t>(std::min(from, tokens.size())),
                tokens.begin() + static_cast<std::ptrdiff_t>(std::min(to, tokens.size())));
}

// The word in lower case with typographic apostrophes made plain.
std::string key(std::string_view word) {
  std::string result = lower(word);
  // The curly apostrophe takes three bytes in UTF-8. The plain one that replaces it cannot match
  // again, so the search ends.
  for (size_t at; (at = result.find("\u2019")) != std::string::npos;) result.replace(at, 3, "'");
  return result;
}

// ---- formal ----

constexpr std::pair<std::string_view, std::string_view> EXPANSIONS[] = {
    {"don't", "do not"},       {"doesn't", "does not"},   {"didn't", "did not"},     {"can't", "cannot"},
    {"won't", "will not"},     {"isn't", "is not"},       {"aren't", "are not"},     {"wasn't", "was not"},
    {"weren't", "were not"},   {"haven't", "have not"},   {"hasn't", "has not"},     {"hadn't", "had not"},
    {"wouldn't", "would not"}, {"shouldn't", "should not"}, {"couldn't", "could not"}, {"mustn't", "must not"},
    {"i'm", "I am"},           {"you're", "you are"},     {"we're", "we are"},       {"they're", "they are"},
    {"i've", "I have"},        {"you've", "you have"},    {"we've", "we have"},      {"they've", "they have"},
    {"i'll", "I will"},        {"you'll", "you will"},    {"we'll", "we will"},      {"they'll", "they will"},
    {"he'll", "he will"},      {"she'll", "she will"},    {"it'll", "it will"},      {"that'll", "that will"},
    {"let's", "let us"},       {"gonna", "going to"},
    {"wanna", "want to"},      {"kinda", "kind of"},      {"sorta", "sort of"},      {"yeah", "yes"},
    {"yep", "yes"},            {"yup", "yes"},            {"nope", "no"},            {"lemme", "let me"},
    {"gimme", "give me"},      {"dunno", "do not know"},  {"outta", "out of"},       {"cuz", "because"},
};

// Pronouns whose "'s" and "'d" need the next word to say which verb they are.
constexpr std::array<std::string_view, 9> S_PRONOUNS = {"it",   "he",  "she", "that", "there",
                                                        "here", "what", "who", "where"};
// Words outside this list keep their "'d": "it'd" is left as spoken.
constexpr std::array<std::string_view, 6> D_PRONOUNS = {"i", "you", "we", "they", "he", "she"};

// "it's been" -> "it has been", "it's late" -> "it is late"; "I'd been" ->
// "I had been", "I'd like" -> "I would like".
std::optional<std::string> expand_verb_ending(std::string_view word, std::string_view next) {
  static constexpr std::array<std::string_view, 4> AFTER_HAS = {"been", "got", "gotten", "had"};
  static constexpr std::array<std::string_view, 6> AFTER_HAD = {"been", "had", "better", "already", "gone", "done"};
  const std::string lowered = key(word);
  // With three bytes or more, cutting off the two-byte ending leaves a stem of at least one.
  if (lowered.size() < 3) return std::nullopt;
  const std::string stem = lowered.substr(0, lowered.size() - 2);
  const std::string_view ending = std::string_view(lowered).substr(lowered.size() - 2);
  const std::string following = key(next);
  // The stem is in lower case here: "It's been" gives "it has", and expand_contractions puts the
  // capital back.
  if (ending == "'s" && one_of(stem, S_PRONOUNS)) return stem + (one_of(following, AFTER_HAS) ? " has" : " is");
  if (ending == "'d" && one_of(stem, D_PRONOUNS)) {
    return (stem == "i" ? "I" : stem) + (one_of(following, AFTER_HAD) ? " had" : " would");
  }
  return std::nullopt;
}

// Tries the fixed table first, then "gotta", then the pronoun endings that depend on the next
// word. An empty result means the word stays as it is.
std::optional<std::string> expansion(const Tokens& tokens, size_t i) {
  const std::string lowered = key(tokens[i].text);
  for (const auto& [short_form, long_form] : EXPANSIONS) {
    if (lowered == short_form) return std::string(long_form);
  }
  if (lowered == "gotta") {  // "I gotta go" -> "I have to go", "I've gotta" -> "I have got to"
    const bool after_have = i > 0 && (key(tokens[i - 1].text).ends_with("'ve") || key(tokens[i - 1].text) == "have");
    return after_have ? "got to" : "have to";
  }
  // The next word has to be adjacent. In "it's, been" the comma cuts the link, and the result is
  // "it is".
  const size_t next = i + 1 < tokens.size() && tokens[i + 1].kind == Kind::Word ? i + 1 : NONE;
  return expand_verb_ending(tokens[i].text, next == NONE ? "" : tokens[next].text);
}

// ---- code ----

bool is_extension(std::string_view word) {
  // This list keeps "dot" from joining ordinary speech: "service dot py" is joined, "a dot on the
  // map" is not.
  static constexpr std::array<std::string_view, 24> EXTENSIONS = {
      "py", "cpp", "h", "hpp", "c", "cc", "js", "ts", "tsx", "json", "md", "txt",
      "rs", "go", "java", "sh", "yaml", "yml", "toml", "html", "css", "xml", "sql", "log"};
  return one_of(lower(word), EXTENSIONS);
}

// Words that end a spoken identifier: "camel case user id IS null".
bool ends_identifier(std::string_view word) {
  static constexpr std::array<std::string_view, 44> STOPS = {
      "is",   "are",    "was",  "were",  "be",    "the",  "a",      "an",    "to",    "and",  "or",
      "in",   "on",     "for",  "of",    "with",  "from", "returns", "return", "should", "must", "when",
      "if",   "then",   "that", "which", "it",    "this", "we",     "not",   "so",    "but",  "as",
      "at",   "by",     "into", "has",   "have",  "will", "can",    "owns",  "holds", "gets", "stays"};
  return one_of(lower(word), STOPS);
}

// The word as an identifier part: "Auth" at a sentence start -> "auth";
// "API" and capitals inside a sentence stay.
std::string code_part(const Tokens& tokens, size_t i) {
  const std::string& word = tokens[i].text;
  // Skipping the first character needs a word that is not empty. A capital further in, as in
  // "API", means the spelling is deliberate, so the word keeps it even at a sentence start.
  const bool only_first_capital = std::none_of(word.begin() + 1, word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return only_first_capital && starts_sentence(tokens, i) ? lower(word) : word;
}

enum class CaseStyle { Camel, Pascal, Snake, Kebab };

std::optional<CaseStyle> case_style(const Tokens& tokens, size_t i) {
  if (i + 1 >= tokens.size() || !is_word(tokens[i + 1], "case")) return std::nullopt;
  const std::string name = lower(tokens[i].text);
  if (name == "camel") return CaseStyle::Camel;
  if (name == "pascal") return CaseStyle::Pascal;
  if (name == "snake") return CaseStyle::Snake;
  if (name == "kebab") return CaseStyle::Kebab;
  return std::nullopt;
}

// Parts are put in lower case before the style is applied, so "User ID" gives "userId", "UserId",
// "user_id" or "user-id".
std::string joined_identifier(const std::vector<std::string>& parts, CaseStyle style) {
  std::string result;
  for (size_t n = 0; n < parts.size(); ++n) {
    std::string part = lower(parts[n]);
    if (style == CaseStyle::Pascal || (style == CaseStyle::Camel && n > 0)) capitalise(part);
    if (n > 0 && style == CaseStyle::Snake) result += '_';
    if (n > 0 && style == CaseStyle::Kebab) result += '-';
    result += part;
  }
  return result;
}

// "camel case user id" -> "userId": at most four words, up to a mark or a
// word that cannot be part of a name.
bool write_case_style(Tokens& tokens, size_t i) {
  constexpr size_t MAX_PARTS = 4;
  const auto style = case_style(tokens, i);
  if (!style) return false;
  std::vector<std::string> parts;
  // The name starts after the style word and "case". In "snake case retry count is null" the loop
  // stops at "is" with end at i + 4; "retry_count" then replaces the style word and the three
  // tokens after it are erased.
  size_t end = i + 2;
  while (end < tokens.size() && parts.size() < MAX_PARTS && tokens[end].kind == Kind::Word &&
         !ends_identifier(tokens[end].text)) {
    parts.push_back(tokens[end++].text);
  }
  // With no usable word after it, as in "camel case is common", the phrase is ordinary speech and
  // stays untouched.
  if (parts.empty()) return false;
  tokens[i].text = joined_identifier(parts, *style);
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i + 1), tokens.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

// "auth underscore service" -> "auth_service"; "service dot py" -> "service.py";
// whisper's "parse_ header" -> "parse_header".
bool join_spoken_separator(Tokens& tokens, size_t i) {
  if (i == 0 || tokens[i - 1].kind != Kind::Word) return false;
  Token& before = tokens[i - 1];
  // Index last is included in what is removed. The reference to the word before stays valid, since
  // erasing from a vector leaves the elements ahead of the erased ones in place.
  const auto join = [&](size_t last, const std::string& joined) {
    before.text = joined;
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.begin() + static_cast<std::ptrdiff_t>(last + 1));
    return true;
  };
  // The underscore is already written, so just the current word is taken in; the two spoken forms
  // below also swallow the word after the separator.
  if (before.text.ends_with('_')) return join(i, before.text + tokens[i].text);
  if (i + 1 >= tokens.size() || tokens[i + 1].kind != Kind::Word) return false;
  const std::string word = lower(tokens[i].text);
  // The word before goes through code_part because a sentence start may have given it a capital:
  // "Auth underscore service" becomes "auth_service". The word after keeps its case.
  if (word == "underscore") return join(i + 1, code_part(tokens, i - 1) + "_" + tokens[i + 1].text);
  if (word == "dot" && is_extension(tokens[i + 1].text)) return join(i + 1, code_part(tokens, i - 1) + "." + tokens[i + 1].text);
  return false;
}

// "So, this retries" -> "this retries": openers a comment does without.
void drop_openers(Tokens& tokens) {
  static constexpr std::array<std::string_view, 6> OPENERS = {"so", "okay", "ok", "basically", "alright", "well"};
  for (size_t i = 0; i + 2 < tokens.size(); ++i) {
    // The comma is what marks an opener: "so, this retries" loses its "so", while "so that it
    // retries" keeps it. A word must also follow, so an opener standing alone is not emptied out.
    const bool opener = tokens[i].kind == Kind::Word && one_of(lower(tokens[i].text), OPENERS) &&
                        tokens[i + 1].kind == Kind::Mark && tokens[i + 1].text == "," &&
                        tokens[i + 2].kind == Kind::Word && starts_sentence(tokens, i);
    if (opener) tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.begin() + static_cast<std::ptrdiff_t>(i + 2));
  }
}

// ---- email ----

constexpr std::array<std::string_view, 5> GREETINGS = {"hi", "hello", "hey", "dear", "greetings"};
// These count as a greeting just after "good".
constexpr std::array<std::string_view, 3> TIMES_OF_DAY = {"morning", "afternoon", "evening"};
// Accepted as the one addressed even in lower case, unlike names, which need a capital: "hi team"
// but "hi Sam".
constexpr std::array<std::string_view, 7> GROUPS = {"team", "all", "everyone", "everybody", "there", "folks", "guys"};

struct Greeting {
  Tokens line;  // "Hi Sam"
  size_t body;  // index of the first token after it
};

// Reads a greeting from the very first token or returns nothing. For "Hi Sam, the report is done"
// the name run covers index 1, the comma at 2 closes it, and the body starts at 3.
std::optional<Greeting> greeting(const Tokens& tokens) {
  size_t i = 0;
  if (tokens.empty() || tokens[0].kind != Kind::Word) return std::nullopt;
  if (is_word(tokens[0], "good") && tokens.size() > 1 && tokens[1].kind == Kind::Word &&
      one_of(lower(tokens[1].text), TIMES_OF_DAY)) {
    i = 2;
  } else if (one_of(lower(tokens[0].text), GREETINGS)) {
    i = 1;
  } else {
    return std::nullopt;
  }
  Tokens line = slice(tokens, 0, i);
  // A comma may stand between greeting and name. It is skipped and not copied, so "Hello, Sam"
  // gives the line "Hello Sam".
  size_t after = i < tokens.size() && tokens[i].kind == Kind::Mark && tokens[i].text == "," ? i + 1 : i;
  size_t names = 0;
  while (after + names < tokens.size() && names < 3 && tokens[after + names].kind == Kind::Word) {
    const std::string& word = tokens[after + names].text;
    if (!(is_capitalised(word) && word != "I" && !word.starts_with("I'")) && !one_of(lower(word), GROUPS)) break;
    ++names;
  }
  const size_t end = after + names;
  const bool closed = end >= tokens.size() || tokens[end].kind != Kind::Word;
  // Without a name the greeting must stand apart: "Good morning. The report" passes, "hello world"
  // does not. "Dear" needs a name in every case.
  if (names == 0 && (!closed || is_word(tokens[0], "dear"))) return std::nullopt;
  // "Hi Sam just wanted", "Hi Sam I will": the body goes on without a comma.
  const bool body_goes_on = !closed && (std::islower(static_cast<unsigned char>(tokens[end].text[0])) ||
                                        tokens[end].text == "I" || tokens[end].text.starts_with("I'"));
  // The word after the names gives no clear sign that the body begins, as in "Hi Sam 3 things" or
  // a fourth capitalised word, so no greeting is split off.
  if (names > 0 && !closed && !body_goes_on) return std::nullopt;
  const Tokens names_part = slice(tokens, after, end);
  line.insert(line.end(), names_part.begin(), names_part.end());
  // Marks and breaks after the greeting are passed over, because lay_out_email writes its own
  // comma and blank line. If nothing follows, this ends at the token count.
  size_t body = end;
  while (body < tokens.size() && tokens[body].kind != Kind::Word) ++body;
  return Greeting{line, body};
}

constexpr std::array<std::string_view, 17> SIGN_OFFS = {
    "thanks", "thank you", "many thanks", "thanks again", "cheers", "best", "best regards", "kind regards",
    "warm regards", "regards", "sincerely", "yours sincerely", "yours truly", "all the best", "best wishes",
    "talk soon", "take care"};

struct SignOff {
  size_t begin;  // index of the sign-off's first word
  // The name is empty when the text ends on the phrase itself, as with "Thanks."
  Tokens phrase, name;
};

// The sign-off phrase ending at word index `last` (inclusive), as the index
// of its first word, when a sentence or clause starts there.
size_t sign_off_start(const Tokens& tokens, size_t last) {
  // Several phrases can end on the same word, such as "regards" and "best regards". The test of
  // what stands before the first word tells them apart: in "best regards" the shorter one follows
  // a plain word and is refused.
  for (std::string_view phrase : SIGN_OFFS) {
    const size_t words = static_cast<size_t>(std::count(phrase.begin(), phrase.end(), ' ')) + 1;
    // Too few words remain for this phrase; without the check the subtraction below would wrap
    // around.
    if (last + 1 < words) continue;
    const size_t first = last + 1 - words;
    std::string spoken;
    bool plain = true;
    for (size_t i = first; i <= last; ++i) {
      plain = plain && tokens[i].kind == Kind::Word;
      spoken += (i > first ? " " : "") + lower(tokens[i].text);
    }
    // Whisper's capital marks a sentence it did not end: "from March 2nd Best regards, Elena".
    const bool opens = first == 0 || tokens[first - 1].kind != Kind::Word || is_capitalised(tokens[first].text);
    if (plain && opens && spoken == phrase) return first;
  }
  return NONE;
}

std::optional<SignOff> sign_off(const Tokens& tokens, size_t body) {
  // One past the last word, so closing marks belong to neither phrase nor name. The search goes no
  // further back than body, which keeps it clear of the greeting.
  size_t end = tokens.size();
  while (end > body && tokens[end - 1].kind != Kind::Word) --end;
  if (end <= body) return std::nullopt;
  // "..., Elena Garcia." -> the name; "Thanks." -> no name.
  size_t name = end;
  while (name > body && end - name < 3 && tokens[name - 1].kind == Kind::Word && is_capitalised(tokens[name - 1].text) &&
         sign_off_start(tokens, name - 1) == NONE) {
    --name;
  }
  // "kind regards mark": whisper sometimes writes the name in lower case.
  static constexpr std::array<std::string_view, 11> NOT_NAMES = {"again", "so",    "much", "all",   "everyone", "everybody",
                                                                 "guys",  "team", "lot",  "you",   "both"};
  // A last word in lower case is taken as a name unless it is listed above. Without the list,
  // "thanks everyone" would be signed "Everyone".
  const std::string& last = tokens[end - 1].text;
  const bool lower_name = name == end && std::all_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
                          !one_of(last, NOT_NAMES);
  // Each cut is a guess at where the name begins, the capitalised run first. For "kind regards
  // mark" the first cut is 3 and finds no phrase ending in "mark"; the second is 2 and finds "kind
  // regards", leaving "mark" as the name.
  for (size_t cut : {name, lower_name ? end - 1 : name, end}) {
    size_t phrase_end = cut;
    while (phrase_end > body && (tokens[phrase_end - 1].kind == Kind::Break || is_comma(tokens[phrase_end - 1]))) {
      --phrase_end;
    }
    // A comma or a line break may part phrase and name, but another mark may not: "Thanks. Elena"
    // is not read as a sign-off.
    if (phrase_end <= body || tokens[phrase_end - 1].kind != Kind::Word) continue;
    const size_t first = sign_off_start(tokens, phrase_end - 1);
    if (first == NONE || first < body) continue;
    // "Best" with no name after it is more likely the end of a sentence, as in "the second one,
    // best"; with a name, "Best, Sam" counts.
    const bool lone_best = cut == end && is_word(tokens[first], "best") && phrase_end - first == 1;
    if (lone_best) continue;
    return SignOff{first, slice(tokens, first, phrase_end), slice(tokens, cut, end)};
  }
  return std::nullopt;
}

// Takes its own copy, since capitalising changes the tokens and the callers go on using theirs.
std::string sentence_text(Tokens tokens) {
  capitalise_sentences(tokens);
  return render(tokens);
}

// ---- notes ----

bool names_a_list(const Tokens& tokens) {
  static constexpr std::array<std::string_view, 21> HEADINGS = {
      "notes", "note", "list",  "agenda",  "todo",   "to-do", "things", "tasks",     "steps",   "reminders", "ideas",
      "items", "points", "topics", "minutes", "checklist", "summary", "takeaways", "actions", "questions", "plan"};
  // The limit keeps a full sentence that merely mentions a plan or a list from becoming the
  // heading.
  constexpr size_t MAX_WORDS = 8;
  size_t words = 0;
  bool named = false;
  for (const Token& token : tokens) {
    if (token.kind != Kind::Word) continue;
    ++words;
    named = named || one_of(lower(token.text), HEADINGS);
  }
  return named && words <= MAX_WORDS;
}

// The text cut into sentences at . ? ! and line breaks; each keeps no end mark.
std::vector<Tokens> sentences(const Tokens& tokens) {
  // Starts with one open sentence and opens the next when that has content, so repeated end marks
  // make no empty entries. The last one is dropped if it stayed empty; no tokens give no
  // sentences.
  std::vector<Tokens> result(1);
  for (const Token& token : tokens) {
    if (ends_sentence(token)) {
      if (!result.back().empty()) result.emplace_back();
    } else {
      result.back().push_back(token);
    }
  }
  if (result.back().empty()) result.pop_back();
  return result;
}

// Gives at least one part. Doubled or trailing commas make empty parts, which is_comma_list turns
// down, and the first part's size plus one is where the text after the first comma begins.
std::vector<Tokens> comma_parts(const Tokens& sentence) {
  std::vector<Tokens> parts(1);
  for (const Token& token : sentence) {
    if (token.kind == Kind::Mark && token.text == ",") {
      parts.emplace_back();
    } else {
      parts.back().push_back(token);
    }
  }
  return parts;
}

size_t word_count(const Tokens& tokens) {
  return static_cast<size_t>(std::count_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == Kind::Word; }));
}

// "eggs, milk, bread, and two pounds of apples": short parts, the last
// led by "and"/"or" or at least three of them.
bool is_comma_list(const std::vector<Tokens>& parts) {
  constexpr size_t MAX_ENTRY_WORDS = 6;
  if (parts.size() < 2) return false;
  for (const Tokens& part : parts) {
    if (word_count(part) == 0 || word_count(part) > MAX_ENTRY_WORDS) return false;
  }
  const Tokens& last = parts.back();
  // The loop above has shown that the last part holds a word, so its first token can be read. Two
  // parts need the joining word: "eggs, and milk" is a list, "if it rains, stay home" is not.
  return parts.size() >= 3 || is_word(last[0], "and") || is_word(last[0], "or");
}

// An item without the words that only joined it to the one before.
Tokens item_body(Tokens item) {
  static constexpr std::array<std::string_view, 5> JOINERS = {"and", "or", "also", "plus", "-"};
  static constexpr std::array<std::string_view, 11> ORDINALS = {
      "then", "next", "first", "firstly", "second", "secondly", "third", "thirdly", "finally", "lastly", "so"};
  // Repeats because joiners pile up: "and then, call Sam" loses "and", then "then" with its comma,
  // and leaves "call Sam". Ordinals go just before a comma, so "first we meet" stays whole.
  for (bool changed = true; changed && !item.empty();) {
    changed = false;
    const bool comma_next = item.size() > 1 && item[1].kind == Kind::Mark && item[1].text == ",";
    const std::string word = lower(item[0].text);
    if (item[0].kind == Kind::Mark || one_of(word, JOINERS) || (comma_next && one_of(word, ORDINALS)) ||
        (is_word(item[0], "then") && item.size() > 1)) {
      item.erase(item.begin(), item.begin() + (comma_next ? 2 : 1));
      // Stops once the item is empty, so its first token is not read again. lay_out_notes discards
      // such items.
      changed = !item.empty();
    }
  }
  return item;
}

// "the budget is approved and then we need two more designers": two items.
std::vector<Tokens> split_at_and_then(const Tokens& sentence) {
  std::vector<Tokens> steps(1);
  for (size_t i = 0; i < sentence.size(); ++i) {
    // Asks for something on both sides of the pair, so "and then" at the start or end of a
    // sentence does not split it.
    const bool joint = i > 0 && i + 2 < sentence.size() && is_word(sentence[i], "and") && is_word(sentence[i + 1], "then");
    if (joint && word_count(steps.back()) > 0) {
      steps.emplace_back();
      // Together with the loop's own step this passes over both "and" and "then", which appear in
      // neither item.
      ++i;
      continue;
    }
    steps.back().push_back(sentence[i]);
  }
  return steps;
}

bool is_ordinal_marker(const Tokens& part) {
  static constexpr std::array<std::string_view, 9> ORDINALS = {"first",  "firstly", "second", "secondly", "third",
                                                               "thirdly", "next",    "finally", "lastly"};
  return part.size() == 1 && part[0].kind == Kind::Word && one_of(lower(part[0].text), ORDINALS);
}

// "second, hiring plan, third, the office move": the markers say it is a list.
void add_items(const Tokens& sentence, std::vector<Tokens>& items) {
  auto parts = comma_parts(sentence);
  // Markers are taken out before the parts are judged, or "second" would count as an entry of its
  // own.
  const size_t markers = static_cast<size_t>(std::erase_if(parts, is_ordinal_marker));
  // The extra one allows for a first item spoken without a marker. "second, hiring plan, third,
  // the office move" has 2 markers and 2 parts left, too few for a plain comma list, but 2 is
  // within 2 + 1.
  if (is_comma_list(parts) || (markers > 0 && parts.size() > 1 && parts.size() <= markers + 1)) {
    for (const Tokens& part : parts) items.push_back(item_body(part));
  } else {
    // The sentence goes in whole, with its commas and markers; item_body still strips a leading
    // "first,".
    items.push_back(item_body(sentence));
  }
}

}  // namespace

void expand_contractions(Tokens& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::Word) continue;
    auto longer = expansion(tokens, i);
    if (!longer) continue;
    // The expansions are mostly in lower case, so "Don't" would otherwise come out as "do not" at
    // a sentence start.
    if (is_capitalised(tokens[i].text)) capitalise(*longer);
    // One token a word, so that later passes see "I would" as two.
    Tokens words;
    // For "do not" the first round takes 0 to 2 and the second 3 to 6; from is then 7, past the
    // size of 6, and the loop ends.
    for (size_t from = 0; from <= longer->size();) {
      const size_t space = std::min(longer->find(' ', from), longer->size());
      words.push_back({Kind::Word, longer->substr(from, space - from)});
      from = space + 1;
    }
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i));
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i), words.begin(), words.end());
    // Moves to the last inserted word, so the loop goes on with the next original token and does
    // not expand its own output.
    i += words.size() - 1;
  }
}

namespace {

// "To do, move the limit" -> "TODO: move the limit".
void mark_to_do(Tokens& tokens) {
  for (size_t i = 0; i + 2 < tokens.size(); ++i) {
    // The mark after "do" sets the note apart from ordinary speech: "to do this we retry" is left
    // alone.
    if (!is_word(tokens[i], "to") || !is_word(tokens[i + 1], "do") || tokens[i + 2].kind != Kind::Mark ||
        (tokens[i + 2].text != "," && tokens[i + 2].text != ":") || !starts_sentence(tokens, i)) {
      continue;
    }
    tokens[i].text = "TODO";
    // Changed before the erase, which moves this mark down to i + 1.
    tokens[i + 2].text = ":";
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
}

}  // namespace

void write_identifiers(Tokens& tokens) {
  // Openers go first: in "So, to do, move the limit" the words "to do" do not start a sentence
  // until "So," is gone.
  drop_openers(tokens);
  mark_to_do(tokens);
  for (size_t i = 0; i < tokens.size(); ++i) {
    // A join can make another one possible, so the scan goes back and resumes at index 1. "auth
    // underscore service dot py" becomes "auth_service" and then "auth_service.py". Both helpers
    // shorten the list when they return true, so this comes to an end.
    if (tokens[i].kind == Kind::Word && (write_case_style(tokens, i) || join_spoken_separator(tokens, i))) i = 0;
  }
}

void drop_lone_full_stop(Tokens& tokens) {
  // Line breaks count as ends too, so the stop goes just from a single sentence on one line:
  // "Sounds good." loses it, "Fine. See you." keeps both. With no tokens the count is 0 and back()
  // is not reached.
  const auto ends = std::count_if(tokens.begin(), tokens.end(), [](const Token& t) { return ends_sentence(t); });
  if (ends == 1 && tokens.back().kind == Kind::Mark && tokens.back().text == ".") tokens.pop_back();
}

std::string lay_out_email(const Tokens& tokens) {
  const auto hello = greeting(tokens);
  const size_t body_start = hello ? hello->body : 0;
  // Searching from the body's start keeps the two finds from overlapping, so the slice between
  // them is well formed.
  const auto bye = sign_off(tokens, body_start);
  if (!hello && !bye) return sentence_text(tokens);
  std::string email;
  if (hello) email = sentence_text(hello->line) + ",\n\n";
  Tokens body = slice(tokens, body_start, bye ? bye->begin : tokens.size());
  // "..., kind regards" or "... March 2nd Best regards" ended the body's last sentence.
  // "..., thanks Jordan?" asked the question the body ends with.
  const bool asked = tokens.back().kind == Kind::Mark && tokens.back().text == "?" && bye;
  // The comma that led into the sign-off becomes the end mark. This runs before the next line,
  // which then sees a mark and does not add a second one.
  if (!body.empty() && is_comma(body.back())) body.back().text = asked ? "?" : ".";
  if (!body.empty() && body.back().kind == Kind::Word) body.push_back({Kind::Mark, asked ? "?" : "."});
  email += sentence_text(body);
  if (bye) {
    email += "\n\n" + sentence_text(bye->phrase) + ",";
    if (!bye->name.empty()) email += "\n" + sentence_text(bye->name);
  }
  return email;
}

std::string lay_out_notes(const Tokens& tokens) {
  std::vector<Tokens> parts = sentences(tokens);
  if (parts.empty()) return render(tokens);
  std::optional<Tokens> heading;
  // Refers to parts[0] itself, so in each branch below the heading is copied out before parts is
  // changed.
  const Tokens& first = parts[0];
  const auto colon = std::find_if(first.begin(), first.end(), [](const Token& t) { return t.kind == Kind::Mark && t.text == ":"; });
  const auto first_commas = comma_parts(first);
  // A colon is the clearest sign and needs no heading word: "Shopping: eggs, milk" works. After it
  // come a whole first sentence that names a list, then a first comma part that does.
  if (colon != first.end()) {
    heading = Tokens(first.begin(), colon);
    parts[0] = Tokens(colon + 1, first.end());
  } else if (parts.size() > 1 && names_a_list(first)) {
    heading = first;
    parts.erase(parts.begin());
  } else if (first_commas.size() > 1 && names_a_list(first_commas[0])) {
    heading = first_commas[0];
    // Skips the heading and its comma: in "shopping list, eggs, milk" the heading has 2 tokens, so
    // the items start at index 3.
    parts[0] = Tokens(first.begin() + static_cast<std::ptrdiff_t>(first_commas[0].size() + 1), first.end());
  }
  std::vector<Tokens> items;
  for (const Tokens& part : parts) {
    for (const Tokens& step : split_at_and_then(part)) add_items(step, items);
  }
  // Has to come before the count below, or empty items would make a list out of one entry.
  std::erase_if(items, [](const Tokens& item) { return word_count(item) == 0; });
  // A heading makes a single item worth listing; without one it takes two. The fallback writes the
  // original tokens, so a heading already split off is not lost.
  if (items.size() < (heading ? 1u : 2u)) return render(tokens);
  std::string notes;
  if (heading) notes = sentence_text(*heading) + ":";
  for (const Tokens& item : items) notes += (notes.empty() ? "- " : "\n- ") + sentence_text(item);
  return notes;
}

}  // namespace sorrelvane::rules
