/*
 * Turns single members of a command's JSON arguments into checked C++ values, or into an error
 * worded for the page. Each reader looks up its key, tests presence and JSON type before
 * converting, and leaves the wording of a refusal to invalid_arg. The readers share no state and
 * need no order.
 */
#include "app/command_args.h"

#include "common/text.h"

namespace sorrelvane {

Error invalid_arg(std::string_view command, std::string_view key, std::string_view expected) {
  return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
                    std::string(expected));
}

Result<std::string> text_arg(const nlohmann::json& args, std::string_view command, const char* key) {
  auto value = args.find(key);  // end() for anything but an object
  if (value == args.end() || !value->is_string()) return invalid_arg(command, key, "expected a string");
  const auto& text = value->get_ref<const std::string&>();
  if (!is_valid_utf8(text)) return invalid_arg(command, key, "not valid UTF-8");
  return text;
}

Result<bool> flag_arg(const nlohmann::json& args, std::string_view command, const char* key) {
  auto value = args.find(key);
  if (value == args.end() || !value->is_boolean()) return invalid_arg(command, key, "expected a boolean");
  return value->get<bool>();
}

// The tests run in an order that keeps the later reads valid. With a range of 1 to 10, 2.0 is
// refused as a float, 11 fails the range, and 2^63 is refused before a signed read could turn it
// negative.
Result<int64_t> whole_number_arg(const nlohmann::json& args, std::string_view command, const char* key,
                                 int64_t least, int64_t most) {
  auto value = args.find(key);
  // A number above INT64_MAX is unsigned in the parser and out of range here.
  if (value == args.end() || !value->is_number_integer() ||
      (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) ||
      value->get<int64_t>() < least || value->get<int64_t>() > most)
    return invalid_arg(command, key,
                       "expected a whole number from " + std::to_string(least) + " to " + std::to_string(most));
  return value->get<int64_t>();
}

}  // namespace sorrelvane
