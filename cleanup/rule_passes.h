// The passes every tone starts with: each removes only what never carries
// meaning, and leaves the words alone wherever it cannot tell.
#pragma once

#include "cleanup/rule_tokens.h"

namespace sorrelvane::rules {

// "comma", "period", "full stop", "question mark", "exclamation mark",
// "semicolon", "new line", "new paragraph" as the marks they name, unless
// they are used as nouns ("the trial period", "a new line of products").
void apply_spoken_punctuation(Tokens& tokens);

// "um", "uh", "er", "ah", "hmm" and the commas whisper sets around them.
void drop_fillers(Tokens& tokens);

// A short function word said twice ("the the", "I, I"); never "that that".
void drop_stutters(Tokens& tokens);

// "no wait", "wait no", "scratch that", "I mean": the retracted words give
// way to the repair when the repair clearly stands for them (the same
// leading word, a number for a number, a name for a name).
void apply_corrections(Tokens& tokens);

// A capital at every sentence start and on the pronoun "I".
void capitalise_sentences(Tokens& tokens);

}  // namespace sorrelvane::rules
