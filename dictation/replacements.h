// The user's replacements ("sorrel vane" -> "Sorrelvane"), applied to what
// recognition heard and again to the cleaned text, so that a rewrite cannot
// undo them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sorrelvane {

struct Replacement {
  std::string from;  // one or more words, matched whatever their case
  std::string to;    // what stands in their place
  bool operator==(const Replacement&) const = default;
};

// Every whole-word occurrence of a rule's `from` replaced by its `to`, read
// left to right in one pass (a replacement is never replaced again):
// - whole words: a `from` that begins or ends with a letter or digit matches
//   only where the text has no letter, digit or combining mark beside it
//   ("vane" is not replaced inside "vanes", but "vane," and "(vane)" are);
// - case-insensitive, Unicode's simple lower case on both sides; white space
//   in `from` matches any run of white space;
// - where rules overlap, the longest match at the earliest place wins, and
//   of equally long ones the first rule;
// - case-preserving: a `to` with a capital letter is written as it is; an
//   all-lower-case `to` is written in capitals where the words matched were
//   (two letters or more, all capitals), with its first letter a capital
//   where theirs was, else as it is;
// - a match that lies inside an occurrence of its own rule's `to` is left
//   ("AI" -> "AI assistant" leaves "AI assistant" alone), so applying the
//   rules twice gives what applying them once gave.
// Rules with an empty or blank `from` are ignored.
std::string apply_replacements(std::string_view text, std::span<const Replacement> rules);

}  // namespace sorrelvane
