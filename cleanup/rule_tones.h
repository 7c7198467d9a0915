// What each tone adds to the common passes.
#pragma once

#include <string>

#include "cleanup/rule_tokens.h"

namespace sorrelvane::rules {

// formal: "don't" -> "do not", "it's" -> "it is", "gonna" -> "going to",
// "yeah" -> "yes"; possessives ("its", "the client's") stay.
void expand_contractions(Tokens& tokens);

// code: "auth underscore service dot py" -> "auth_service.py",
// "camel case user id" -> "userId"; openers such as "So," dropped.
void write_identifiers(Tokens& tokens);

// message: a one-sentence message without its final full stop.
void drop_lone_full_stop(Tokens& tokens);

// email: a dictated greeting and sign-off on lines of their own around the
// body; the text as it is when it has neither.
std::string lay_out_email(const Tokens& tokens);

// notes: a heading line when the first sentence introduces a list, then
// "- " items, one for each sentence or list entry; the text as it is when
// it holds fewer than two items and no heading.
std::string lay_out_notes(const Tokens& tokens);

}  // namespace sorrelvane::rules
