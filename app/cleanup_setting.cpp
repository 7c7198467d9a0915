/*
 * Carries the cleanup choice between the settings, the shared state and the page commands. Loading
 * fills in defaults and reads the token from its own file. Changes from the page go through
 * set_cleanup_choice, which updates memory first and then queues the settings write, so a reader
 * of the state need not wait for the disk. The set command checks its arguments before calling it,
 * so a refused command leaves both untouched.
 */
#include "app/cleanup_setting.h"

#include <optional>

#include "app/settings.h"
#include "cleanup/service_url.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/text.h"

namespace sorrelvane {
namespace {

constexpr uint64_t MAX_TOKEN_BYTES = 4096;

// Trimmed so that a line break at the end of the file does not become part of the token.
std::optional<std::string> read_token(const std::string& file) {
  auto text = read_regular_file(file, MAX_TOKEN_BYTES);
  if (!text) {
    report("cleanup token: " + text.error().message);
    return std::nullopt;
  }
  return std::string(trim_white_space(text.value()));
}

Result<nlohmann::json> run_set_cleanup(AppState& state, const nlohmann::json& args) {
  auto mode_arg = args.find("mode");  // end() for anything but an object
  // The type is tested before get_ref, which throws on a mismatch. A missing mode, one that is not
  // a string and an unknown name all end in the same error below.
  const auto mode = mode_arg != args.end() && mode_arg->is_string()
                        ? cleanup_mode_from_name(mode_arg->get_ref<const std::string&>())
                        : std::nullopt;
  if (!mode) return make_error("invalid args `mode` for command `set_cleanup`: expected \"builtin\", \"service\" or \"off\"");
  std::string url = state.copy_cleanup().service_url;
  if (auto url_arg = args.find("url"); url_arg != args.end()) {
    if (!url_arg->is_string()) return make_error("invalid args `url` for command `set_cleanup`: expected a string");
    auto checked = checked_service_url(url_arg->get_ref<const std::string&>());
    if (!checked) return make_error("invalid args `url` for command `set_cleanup`: " + checked.error().message);
    url = std::move(checked).value();
  }
  set_cleanup_choice(state, *mode, std::move(url));
  return nlohmann::json(nullptr);
}

// Mode and URL are the saved values even while an override is set; the override is given beside
// them, not merged in.
nlohmann::json cleanup_as_json(const CleanupChoice& choice) {
  auto override_base = cleanup_api_override();
  return {{"mode", cleanup_mode_name(choice.mode)},
          {"url", choice.service_url},
          {"override", override_base ? nlohmann::json(*override_base) : nlohmann::json(nullptr)}};
}

}  // namespace

CleanupChoice saved_cleanup_choice(const Settings& settings) {
  CleanupChoice choice;
  choice.mode = settings.cleanup.value_or(CleanupMode::BuiltIn);
  // An address that is not one is not sent anything: the local service is used.
  choice.service_url = settings.cleanup_url.value_or("");
  if (const std::string file = settings.cleanup_token_file.value_or(""); !file.empty())
    choice.token = read_token(file).value_or("");
  return choice;
}

std::string service_place(const CleanupChoice& choice) {
  if (choice.service_url.empty()) return "the local service";
  auto host = service_url_host(choice.service_url);
  const std::string name = host ? host.value() : choice.service_url;
  // A loopback URL gives just its host; any other gets the warning after it. A URL whose host
  // cannot be read is shown whole.
  return is_loopback_url(choice.service_url) ? name : name + " \u2014 text leaves this machine";
}

void set_cleanup_choice(AppState& state, CleanupMode mode, std::string service_url) {
  // Starting from the current choice keeps its token, which neither the menu nor the page
  // supplies.
  CleanupChoice choice = state.copy_cleanup();
  choice.mode = mode;
  choice.service_url = std::move(service_url);
  state.replace_cleanup(choice);
  // The job runs later, so it owns copies of the mode and URL. It sets only these two settings and
  // leaves the token file's path alone.
  change_settings_in_background([mode, url = choice.service_url](Settings& settings) {
    settings.cleanup = mode;
    settings.cleanup_url = url;
  });
}

platform::CommandReply handle_cleanup_command(AppState& state, std::string_view name, const nlohmann::json& args) {
  if (name == "get_cleanup") return Result<nlohmann::json>(cleanup_as_json(state.copy_cleanup()));
  if (name == "set_cleanup") return run_set_cleanup(state, args);
  return std::nullopt;
}

}  // namespace sorrelvane
