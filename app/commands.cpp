#include "app/commands.h"

#include <algorithm>

#include "app/settings.h"
#include "common/text.h"

namespace sorrelvane {
namespace {

size_t character_count(std::string_view utf8) {
  return static_cast<size_t>(std::ranges::count_if(utf8, [](char byte) { return (byte & 0xC0) != 0x80; }));
}

Result<nlohmann::json> run_set_tone(AppState& state, const nlohmann::json& args) {
  auto tone = args.find("tone");  // end() for anything but an object
  if (tone == args.end() || !tone->is_string())
    return make_error("invalid args `tone` for command `set_tone`: expected a string");
  const auto& text = tone->get_ref<const std::string&>();
  if (!is_valid_utf8(text)) return make_error("invalid args `tone` for command `set_tone`: not valid UTF-8");
  // The tone is a name from the page's selector; it goes into the settings
  // file and every cleanup request.
  if (character_count(text) > MAX_TONE_CHARACTERS)
    return make_error("invalid args `tone` for command `set_tone`: longer than " +
                      std::to_string(MAX_TONE_CHARACTERS) + " characters");
  set_tone(state, text);
  return nlohmann::json(nullptr);
}

}  // namespace

platform::CommandReply handle_page_command(AppState& state, std::string_view name, const nlohmann::json& args) {
  if (name == "set_tone") return run_set_tone(state, args);
  if (name == "get_tone") return Result<nlohmann::json>(nlohmann::json(get_tone(state)));
  return std::nullopt;
}

}  // namespace sorrelvane
