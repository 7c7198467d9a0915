/*
 * Judges a model's rewrite by comparing its form, numbers and sets of words with the transcript
 * and the rules' text. check_answer flattens typographic punctuation in all three, then form_fault
 * looks for blank, overlong or chatty answers and content_fault for lost or invented facts; the
 * first fault found becomes the verdict. Below them, tokens cuts a text into words, expanded
 * undoes contractions, and names, numbers and content_words turn the result into sets, so word
 * order plays no part in those comparisons. Apart from constant tables nothing is kept between
 * calls.
 */
#include "service/guard.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/text.h"

namespace sorrelvane::service {
namespace {

using WordSet = std::set<std::string>;

// Share of the rules' content words the answer must keep, and of the
// answer's content words that must come from the input.
constexpr double MIN_SHARED = 0.9;

// The cast is needed because std::tolower is undefined for negative values other than EOF, and
// UTF-8 bytes are negative where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Typographic quotes and dashes as their ASCII forms, so that "don’t" and
// "don't" are one word.
std::string plain_punctuation(std::string_view text) {
  // Dashes become a space because is_word_byte takes their UTF-8 bytes for letters:
  // "Monday—Tuesday" would otherwise be a single token.
  static const std::pair<std::string_view, std::string_view> replacements[] = {
      {"\u2019", "'"}, {"\u2018", "'"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u2014", " "}, {"\u2013", " "}};
  std::string out(text);
  for (auto [from, to] : replacements) {
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

// Bytes from 0x80 up make up the non-ASCII characters of UTF-8, so "café" stays whole without
// decoding. A hyphen separates: "twenty-five" gives two tokens, which NumberReader joins again.
bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '\'' || c >= 0x80; }

// Runs of letters, digits and apostrophes, in order, case kept, with the
// offset each starts at.
std::vector<std::pair<size_t, std::string>> tokens(const std::string& text) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < text.size();) {
    if (!is_word_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    std::string token = text.substr(start, i - start);
    // Quotes around a word are not part of it.
    while (!token.empty() && token.front() == '\'') {
      token.erase(0, 1);
      // The offset moves with the stripped quote so that it still points at the token's first
      // byte, from which starts_sentence looks back.
      ++start;
    }
    while (!token.empty() && token.back() == '\'') token.pop_back();
    // A run of nothing but apostrophes ends up empty and is left out, so callers may read
    // token[0].
    if (!token.empty()) out.emplace_back(start, token);
  }
  return out;
}

// "don't" → "do not", "we're" → "we are", "Anna's" → "anna": the same words
// whichever way the text spells them.
std::vector<std::string> expanded(std::string word) {
  static const std::map<std::string, std::vector<std::string>> whole = {
      {"won't", {"will", "not"}},   {"can't", {"can", "not"}},     {"cannot", {"can", "not"}},
      {"shan't", {"shall", "not"}}, {"ain't", {"is", "not"}},      {"gonna", {"going", "to"}},
      {"wanna", {"want", "to"}},    {"gotta", {"got", "to"}},      {"let's", {"let", "us"}}};
  static const std::pair<std::string_view, std::string_view> endings[] = {
      {"n't", "not"}, {"'re", "are"}, {"'ve", "have"}, {"'ll", "will"}, {"'d", "would"}, {"'m", "am"}, {"'s", ""}};
  word = lower(word);
  // Whole words go first, since cutting the ending off "won't" would leave "wo" and "not".
  if (auto found = whole.find(word); found != whole.end()) return found->second;
  for (auto [ending, meaning] : endings) {
    if (word.size() > ending.size() && word.ends_with(ending)) {
      std::vector<std::string> words = {word.substr(0, word.size() - ending.size())};
      if (!meaning.empty()) words.emplace_back(meaning);
      return words;
    }
  }
  // An apostrophe still inside is dropped, so "o'clock" becomes "oclock". Each way out returns at
  // least one word, which lets callers take front().
  std::erase(word, '\'');
  return {word};
}

const std::map<std::string, int>& number_words() {
  static const std::map<std::string, int> words = {
      {"zero", 0},     {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},      {"five", 5},
      {"six", 6},      {"seven", 7},      {"eight", 8},      {"nine", 9},      {"ten", 10},      {"eleven", 11},
      {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14},  {"fifteen", 15},  {"sixteen", 16},  {"seventeen", 17},
      {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},    {"thirty", 30},   {"forty", 40},    {"fifty", 50},
      {"sixty", 60},   {"seventy", 70},   {"eighty", 80},    {"ninety", 90},   {"hundred", 100}, {"thousand", 1000},
      {"million", 1000000}};
  return words;
}

bool has_digit(const std::string& word) {
  return std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Spelled-out numbers read as values: "twenty five" is 25, "two three" is 2
// and 3, "one thousand five hundred" is 1500.
class NumberReader {
 public:
  explicit NumberReader(std::set<std::string>& out) : out_(out) {}
  ~NumberReader() { end(); }

  void word(const std::string& lower_word) {
    auto found = number_words().find(lower_word);
    if (found == number_words().end()) {
      // "and" leaves the number open, so "one hundred and five" is 105; another word that is no
      // number closes it.
      if (lower_word != "and") end();
      return;
    }
    add(found->second);
  }

 private:
  // current_ holds the group being read and total_ the groups already multiplied: "two thousand
  // fifteen" puts 2000 into total_ and 15 into current_, which end() adds up to 2015.
  void add(long long value) {
    if (value == 100) {
      // A bare "hundred" counts as 1 * 100, and "fifteen hundred" as 15 * 100.
      current_ = std::max(current_, 1LL) * 100;
    } else if (value >= 1000) {
      total_ += std::max(current_, 1LL) * value;
      current_ = 0;
    } else {
      long long part = current_ % 100;
      // A value joins when the last two digits are still 0, or when a unit follows a round ten: 20
      // then 5 makes 25. After 2, a 3 does not fit, so 2 is stored and a new number begins; 30
      // then 12 also stay apart.
      bool fits = part == 0 || (part % 10 == 0 && part >= 20 && value < 10);
      if (reading_ && !fits) end();
      current_ += value;
    }
    // Set last because end() clears it. It tells a spoken "zero" from no number at all, as the
    // sums are 0 in both cases.
    reading_ = true;
  }
  void end() {
    if (reading_) out_.insert(std::to_string(total_ + current_));
    reading_ = false;
    total_ = current_ = 0;
  }

  std::set<std::string>& out_;
  bool reading_ = false;
  long long total_ = 0, current_ = 0;
};

// The numbers a text states, in digits: "1,500" and "fifteen hundred" and
// "one thousand five hundred" are all "1500".
std::set<std::string> numbers(const std::string& text) {
  std::set<std::string> found;
  auto digit_at = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
  for (size_t i = 0; i < text.size();) {
    if (!digit_at(i)) {
      ++i;
      continue;
    }
    // Digits, with separators between them: "1,500", "3.5", "10:30".
    std::string number;
    // A separator counts only with a digit behind it, so "costs 5." gives "5". Commas are dropped
    // while points and colons stay, which keeps "3.5" and "10:30" apart from 35 and 1030. At the
    // end of the text, text[i] is the terminating null and stops the loop.
    while (digit_at(i) || (std::string_view(".,:").find(text[i]) != std::string_view::npos && digit_at(i + 1))) {
      if (text[i] != ',') number += text[i];
      ++i;
    }
    found.insert(number);
  }
  NumberReader reader(found);
  for (const auto& [at, token] : tokens(text)) reader.word(lower(token));
  return found;
}

// "not" and "no" are absent from the list, so content_words counts them and a lost negation can
// lower the share.
const std::unordered_set<std::string>& neutral_words() {
  // Function words, fillers and a tone's courtesies: leaving one out or
  // adding one changes no fact.
  static const std::unordered_set<std::string> words = {
      "a", "an", "the", "and", "or", "but", "so", "if", "then", "than", "that", "this", "these", "those", "there",
      "here", "it", "its", "i", "me", "my", "we", "us", "our", "you", "your", "he", "him", "his", "she", "her",
      "they", "them", "their", "is", "am", "are", "was", "were", "be", "been", "being", "do", "does", "did", "have",
      "has", "had", "will", "would", "shall", "should", "can", "could", "may", "might", "must", "to", "of", "in",
      "on", "at", "by", "for", "with", "from", "as", "about", "into", "up", "out", "just", "also", "too", "very",
      "really", "please", "well", "oh", "okay", "ok", "yes", "yeah", "hi", "hello", "hey", "dear", "thanks",
      "thank", "regards", "best", "um", "umm", "uh", "uhm", "erm", "hmm", "like", "what", "which", "who", "how",
      "when", "where", "why", "all", "any", "some", "going", "got", "get", "let", "want"};
  return words;
}

// Plural and tense endings cut off, so "meetings" and "meet" are one word.
std::string stem(std::string word) {
  // Repeats until nothing more comes off: "meetings" loses "s", then "ing". At least four bytes
  // must remain, so "string" is left alone, and the "ss" test spares "class".
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view ending : {"ing", "ed", "es", "s"}) {
      if (word.size() > ending.size() + 3 && word.ends_with(ending) && !word.ends_with("ss")) {
        word.resize(word.size() - ending.size());
        cut = true;
        break;
      }
    }
  }
  return word;
}

// The words that carry meaning, normalised; numbers are checked apart.
WordSet content_words(const std::string& text) {
  WordSet words;
  for (const auto& [at, token] : tokens(text)) {
    for (auto& word : expanded(token)) {
      // Each part of a contraction is tested by itself: of "don't", "do" is neutral and "not"
      // stays. The test comes before stem because the lists hold unstemmed words.
      if (word.size() < 2 || has_digit(word) || neutral_words().contains(word) || number_words().contains(word)) {
        continue;
      }
      words.insert(stem(word));
    }
  }
  return words;
}

double share_in(const WordSet& words, const WordSet& among) {
  // With no words there is nothing to lose, and the division below would be by zero.
  if (words.empty()) return 1.0;
  auto shared = std::count_if(words.begin(), words.end(), [&](const auto& w) { return among.contains(w); });
  return static_cast<double>(shared) / static_cast<double>(words.size());
}

// Steps back over spaces, double quotes, opening brackets and hyphens to the mark before them: in
// 'He left. "Anna stayed' it reaches the full stop, so "Anna" starts a sentence.
bool starts_sentence(const std::string& text, size_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '"' || text[at - 1] == '(' || text[at - 1] == '-')) --at;
  return at == 0 || std::string_view(".!?:\n").find(text[at - 1]) != std::string_view::npos;
}

// Capitalised words inside sentences: the names the rewrite must keep.
WordSet names(const std::string& text) {
  WordSet found;
  for (const auto& [at, token] : tokens(text)) {
    // A capital at the start of a sentence does not show whether the word is a name, so such words
    // are passed over.
    if (!std::isupper(static_cast<unsigned char>(token[0])) || starts_sentence(text, at)) continue;
    std::string name = expanded(token).front();
    if (name != "i") found.insert(name);
  }
  return found;
}

// Neither filtered nor stemmed, to match the form names() gives. A name that the answer moves to
// the start of a sentence or writes in lower case still counts as kept.
WordSet plain_words(const std::string& text) {
  WordSet words;
  for (const auto& [at, token] : tokens(text)) words.insert(expanded(token).front());
  return words;
}

// Finds whole words only: "um" is not found in "album" or "umbrella". The phrase must be in lower
// case like the text.
bool contains_phrase(const std::string& lower_text, std::string_view phrase) {
  for (size_t at = lower_text.find(phrase); at != std::string::npos; at = lower_text.find(phrase, at + 1)) {
    bool starts = at == 0 || !is_word_byte(static_cast<unsigned char>(lower_text[at - 1]));
    size_t end = at + phrase.size();
    bool ends = end == lower_text.size() || !is_word_byte(static_cast<unsigned char>(lower_text[end]));
    if (starts && ends) return true;
  }
  return false;
}

// Fillers, and spoken corrections the rules' text does not itself keep (a
// sign may well say "no wait").
bool keeps_filler(const std::string& lower_rules, const std::string& lower_answer) {
  // Unlike the corrections below, these are refused even when the rules' text has them too.
  for (std::string_view filler : {"um", "umm", "uh", "uhm", "erm"}) {
    if (contains_phrase(lower_answer, filler)) return true;
  }
  for (std::string_view correction : {"scratch that", "no wait", "wait no", "strike that"}) {
    if (contains_phrase(lower_answer, correction) && !contains_phrase(lower_rules, correction)) return true;
  }
  return false;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // The "<=" gives an empty text one empty line, and a text ending in a newline a last empty one.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    out.emplace_back(trim_white_space(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// The prompt's own words in the answer: a preface, a role, a fence tag.
bool has_scaffolding(const std::string& lower_rules, const std::string& lower_answer) {
  for (std::string_view tag : {"<transcript", "transcript>", "[transcript]", "[/transcript]"}) {
    if (lower_answer.find(tag) != std::string::npos && lower_rules.find(tag) == std::string::npos) return true;
  }
  for (std::string_view preface : {"here is", "here's", "sure", "certainly", "of course", "rewritten", "rewrite:",
                                   "output:", "answer:", "tone:", "transcript:"}) {
    // Tested only at the very start, and let through when the rules' text opens the same way, as
    // when the speaker did begin with "sure".
    if (lower_answer.starts_with(preface) && !lower_rules.starts_with(preface)) return true;
  }
  for (const auto& line : lines(lower_answer)) {
    for (std::string_view role : {"system:", "user:", "assistant:"}) {
      // A role label is refused at the start of any line, whatever the rules' text contains.
      if (line.starts_with(role)) return true;
    }
  }
  return false;
}

// A line the answer has more than once, and more often than the rules' text.
bool repeats_a_line(const std::string& rules, const std::string& answer) {
  std::map<std::string, int> in_rules, in_answer;
  for (const auto& line : lines(rules)) ++in_rules[line];
  for (const auto& line : lines(answer)) {
    // A line the rules' text has twice may come twice, and a third is refused; one it has once or
    // not at all may come once. Looking up an unknown line yields 0, which std::max raises to 1.
    if (!line.empty() && ++in_answer[line] > std::max(1, in_rules[line])) return true;
  }
  return false;
}

bool includes(const std::set<std::string>& all, const std::set<std::string>& part) {
  // std::includes needs both ranges sorted, which std::set guarantees.
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

std::set<std::string> joined(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The first thing wrong with the answer's form; empty when nothing.
std::string_view form_fault(const std::string& rules, const std::string& answer) {
  const std::string lower_rules = lower(rules), lower_answer = lower(answer);
  if (is_blank(answer)) return "empty";
  // Sizes are in bytes: 100 allow 182, and 10 allow 47. The fixed 32 leaves short texts room to
  // grow.
  if (answer.size() > rules.size() * 3 / 2 + 32) return "too long";
  if (has_scaffolding(lower_rules, lower_answer)) return "scaffolding";
  if (keeps_filler(lower_rules, lower_answer)) return "filler";
  if (repeats_a_line(rules, answer)) return "repeated line";
  return {};
}

// The first fact the answer loses or invents; empty when none.
std::string_view content_fault(const std::string& transcript, const std::string& rules, const std::string& answer) {
  if (rules.find('?') != std::string::npos && answer.find('?') == std::string::npos) return "question not kept";
  const auto answer_numbers = numbers(answer);
  if (!includes(answer_numbers, numbers(rules))) return "number dropped";
  // Wider than the check before it: the answer may also state a number found only in the raw
  // transcript.
  if (!includes(joined(numbers(transcript), numbers(rules)), answer_numbers)) return "new number";
  if (!includes(plain_words(answer), names(rules))) return "name dropped";
  const WordSet answer_words = content_words(answer);
  // One of ten distinct words may be missing, as 0.9 is not below the limit; one of nine may not,
  // since 8/9 is about 0.89.
  if (share_in(content_words(rules), answer_words) < MIN_SHARED) return "words dropped";
  if (share_in(answer_words, joined(content_words(transcript), content_words(rules))) < MIN_SHARED) return "new words";
  return {};
}

}  // namespace

Verdict check_answer(std::string_view transcript, std::string_view rules_text, std::string_view answer) {
  const std::string heard = plain_punctuation(transcript), rules = plain_punctuation(rules_text),
                    rewrite = plain_punctuation(trim_white_space(answer));
  // The faults are views of string literals, so the verdict does not depend on the local strings
  // above.
  if (auto fault = form_fault(rules, rewrite); !fault.empty()) return {fault};
  return {content_fault(heard, rules, rewrite)};
}

}  // namespace sorrelvane::service
