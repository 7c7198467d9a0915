#include "cleanup/rules.h"

#include "common/text.h"

namespace sorrelvane {

std::string clean_with_rules(std::string_view raw, std::string_view /*tone*/) {
  return std::string(trim_white_space(raw));
}

}  // namespace sorrelvane
