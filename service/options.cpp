/*
 * Walks the arguments as option and value pairs and fills a CommandLine. Three options have fields
 * of their own; the others go through a table that gives their settings key and type, and collect
 * in the overrides JSON. Ranges and engine names are not checked here but in apply_settings(),
 * when the overrides are laid over the settings file. The first bad option ends the parse with an
 * error.
 */
#include "service/options.h"

#include <charconv>
#include <map>

namespace sorrelvane::service {
namespace {

// Options that set a settings key, and whether the value is a number.
struct SettingOption {
  const char* key;
  bool number;
};

const std::map<std::string, SettingOption>& setting_options() {
  static const std::map<std::string, SettingOption> options = {
      {"--engine", {"engine", false}},           {"--model", {"model", false}},
      {"--endpoint", {"endpoint", false}},       {"--endpoint-model", {"endpoint_model", false}},
      {"--api-key-file", {"api_key_file", false}}, {"--deadline-ms", {"deadline_ms", true}},
      {"--idle-minutes", {"idle_minutes", true}}};
  return options;
}

Result<nlohmann::json> option_value(const std::string& option, const std::string& text, bool number) {
  if (!number) return nlohmann::json(text);
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "30s" parses as 30 with end
  // short of the text's end and is refused. Empty text and values too large for long long set
  // error.
  if (error != std::errc() || end != text.data() + text.size()) {
    return make_error(option + " wants a whole number, not \"" + text + "\"");
  }
  return nlohmann::json(value);
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& option = arguments[i];
    if (i + 1 >= arguments.size()) return make_error(option + " needs a value (see --help)");
    const std::string& value = arguments[i + 1];
    if (option == "--listen") {
      line.listen = value;
    } else if (option == "--token-file") {
      line.token_file = value;
    } else if (option == "--settings") {
      line.settings_file = value;
    } else if (auto found = setting_options().find(option); found != setting_options().end()) {
      auto parsed = option_value(option, value, found->second.number);
      if (!parsed) return parsed.error();
      // A repeated option replaces its earlier value. "--deadline-ms 500" is stored as the number
      // 500 under "deadline_ms".
      line.overrides[found->second.key] = parsed.value();
    } else {
      return make_error("unknown option " + option + " (see --help)");
    }
  }
  return line;
}

}  // namespace sorrelvane::service
