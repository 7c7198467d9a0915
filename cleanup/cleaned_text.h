// What a cleanup gives back: the service's rewrite, or the raw transcript
// when the rewrite could not be had.
#pragma once

#include <string>

namespace sorrelvane {

struct CleanedText {
  std::string text;
  bool cleaned = false;  // true: the service's rewrite; false: the raw text
};

}  // namespace sorrelvane
