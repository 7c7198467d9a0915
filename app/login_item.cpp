#include "app/login_item.h"

#include <string>

namespace sorrelvane {

std::filesystem::path login_item_program(const std::filesystem::path& executable) {
  const std::string text = executable.string();
  const std::string marker = ".app/";
  auto first = text.find(marker);
  if (first == std::string::npos || text.find(marker, first + 1) != std::string::npos) return executable;
  return text.substr(0, first + marker.size() - 1);
}

}  // namespace sorrelvane
