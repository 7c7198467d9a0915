#include "cleanup/rules.h"

#include "cleanup/rule_passes.h"
#include "cleanup/rule_tokens.h"
#include "cleanup/rule_tones.h"
#include "common/text.h"

namespace sorrelvane {

namespace {

std::string cleaned(std::string_view raw, std::string_view tone) {
  using namespace rules;
  Tokens tokens = tokenize(raw);
  apply_spoken_punctuation(tokens);
  if (tone == "formal") expand_contractions(tokens);  // first, so that "I I'd" is a stutter too
  drop_fillers(tokens);
  drop_stutters(tokens);
  apply_corrections(tokens);
  if (tone == "code") write_identifiers(tokens);
  if (tone == "message") drop_lone_full_stop(tokens);
  capitalise_sentences(tokens);
  if (tone == "email") return lay_out_email(tokens);
  if (tone == "notes") return lay_out_notes(tokens);
  return render(tokens);
}

}  // namespace

// A transcript of nothing but fillers ("Um.") stays as it was: the rules
// never turn something said into nothing.
std::string clean_with_rules(std::string_view raw, std::string_view tone) {
  std::string text = cleaned(raw, tone);
  return is_blank(text) ? std::string(trim_white_space(raw)) : text;
}

}  // namespace sorrelvane
