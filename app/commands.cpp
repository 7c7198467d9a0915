#include "app/commands.h"

#include "app/settings.h"

namespace sorrelvane {
namespace {

Result<nlohmann::json> run_set_tone(AppState& state, const nlohmann::json& args) {
  auto tone = args.find("tone");  // end() for anything but an object
  if (tone == args.end() || !tone->is_string())
    return make_error("invalid args `tone` for command `set_tone`: expected a string");
  set_tone(state, tone->get<std::string>());
  return nlohmann::json(nullptr);
}

}  // namespace

platform::CommandReply handle_page_command(AppState& state, std::string_view name, const nlohmann::json& args) {
  if (name == "set_tone") return run_set_tone(state, args);
  if (name == "get_tone") return Result<nlohmann::json>(nlohmann::json(get_tone(state)));
  return std::nullopt;
}

}  // namespace sorrelvane
