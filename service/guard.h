// The check every model answer passes before it is used: a rewrite keeps the
// transcript's facts and words and adds none; anything else (an answered
// question, an obeyed instruction, a ramble, the prompt's own scaffolding)
// is rejected and the rules' text is used instead.
#pragma once

#include <string_view>

namespace sorrelvane::service {

struct Verdict {
  // Empty when the answer may be used; otherwise what was wrong with it, in a
  // few words ("new number", "words dropped"), never any of its text.
  std::string_view rejection;
  bool accepted() const { return rejection.empty(); }
};

// The model's answer against the transcript as heard and the rules' text
// (which the model was asked to rewrite). Words are compared after case,
// punctuation and contractions are normalised, so the rules' own changes are
// not held against the model.
Verdict check_answer(std::string_view transcript, std::string_view rules_text, std::string_view answer);

}  // namespace sorrelvane::service
