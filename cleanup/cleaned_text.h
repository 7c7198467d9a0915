// What a cleanup gives back, and who cleaned it.
#pragma once

#include <string>

namespace sorrelvane {

enum class CleanedBy {
  Service,              // the cleanup service's rewrite
  Rules,                // the built-in rules, as chosen
  RulesInsteadOfService,  // the built-in rules, the service having failed
  Nobody,               // cleanup off: the text as heard
};

struct CleanedText {
  std::string text;
  CleanedBy by = CleanedBy::Nobody;
};

}  // namespace sorrelvane
