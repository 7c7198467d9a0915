// Readers of the pages' command arguments. Each refuses a missing argument,
// or one of another type, with the one message the pages show for it:
// "invalid args `KEY` for command `COMMAND`: …".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace sorrelvane {

Error invalid_arg(std::string_view command, std::string_view key, std::string_view expected);

// A string of valid UTF-8.
Result<std::string> text_arg(const nlohmann::json& args, std::string_view command, const char* key);

Result<bool> flag_arg(const nlohmann::json& args, std::string_view command, const char* key);

// A whole number from `least` to `most`, both included.
Result<int64_t> whole_number_arg(const nlohmann::json& args, std::string_view command, const char* key,
                                 int64_t least, int64_t most);

}  // namespace sorrelvane
