/*
 * Answers the page's commands through two dispatchers, one for the tone held in AppState and one
 * for the pill's window. Each matches the name and hands the arguments to a runner, which checks
 * them before acting; an unknown name gives nullopt, which is distinct from an error. A completed
 * action replies with JSON null. Off is not kept as a tone here: it is written to and read from
 * the cleanup choice.
 */
#include "app/commands.h"

#include <algorithm>

#include "app/cleanup_setting.h"
#include "app/command_args.h"
#include "app/placement.h"
#include "app/settings.h"
#include "common/text.h"

namespace sorrelvane {
namespace {

// One truth for "off": the cleanup choice, which the tray's Cleanup menu shows too.
void choose_tone(AppState& state, const std::string& tone) {
  // Copied before anything changes, so the last test sees the mode from before this choice, and
  // the service URL is carried through either write.
  const CleanupChoice cleanup = state.copy_cleanup();
  // Returns before set_tone, so the word for off is not stored as a tone by this path.
  if (tone == OFF_TONE) return set_cleanup_choice(state, CleanupMode::Off, cleanup.service_url);
  set_tone(state, tone);
  if (cleanup.mode == CleanupMode::Off) set_cleanup_choice(state, CleanupMode::BuiltIn, cleanup.service_url);
}

Result<nlohmann::json> run_set_tone(AppState& state, const nlohmann::json& args) {
  auto tone = text_arg(args, "set_tone", "tone");
  if (!tone) return tone.error();
  // The tone is a name from the page's selector; it goes into the settings
  // file and every cleanup request.
  if (character_count(tone.value()) > MAX_TONE_CHARACTERS)
    return invalid_arg("set_tone", "tone", "longer than " + std::to_string(MAX_TONE_CHARACTERS) + " characters");
  choose_tone(state, tone.value());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> run_fit_pill(platform::Window* pill, const nlohmann::json& args, PillSpot spot) {
  auto height = args.find("height");
  if (height == args.end() || !height->is_number_integer())
    return make_error("invalid args `height` for command `fit_pill`: expected an integer");
  fit_pill(pill, height->get<int64_t>(), spot);
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> run_pill_focus(platform::Window* pill, const nlohmann::json& args) {
  auto take = flag_arg(args, "pill_focus", "take");
  if (!take) return take.error();
  // Tested after the argument, so a bad "take" is reported as such even when there is no window.
  if (!pill) return make_error("no pill window");
  auto done = take.value() ? pill->take_focus() : pill->return_focus();
  if (!done) return done.error();
  return nlohmann::json(nullptr);
}

}  // namespace

platform::CommandReply handle_pill_command(platform::Window* pill, std::string_view name, const nlohmann::json& args,
                                           PillSpot spot) {
  if (name == "fit_pill") return run_fit_pill(pill, args, spot);
  if (name == "pill_focus") return run_pill_focus(pill, args);
  return std::nullopt;
}

platform::CommandReply handle_page_command(AppState& state, std::string_view name, const nlohmann::json& args) {
  if (name == "set_tone") return run_set_tone(state, args);
  if (name == "get_tone") return Result<nlohmann::json>(nlohmann::json(shown_tone(state)));
  return std::nullopt;
}

// The cleanup mode is looked at first, so a tone still stored while cleanup is off does not reach
// the page.
std::string shown_tone(const AppState& state) {
  return state.copy_cleanup().mode == CleanupMode::Off ? std::string(OFF_TONE) : get_tone(state);
}

void announce_tone(const AppState& state, platform::EventSink& page) {
  // The sink is given JSON text, so dump() matters: the tone off is sent with its double quotes.
  page.emit("sv-tone", nlohmann::json(shown_tone(state)).dump());
}

}  // namespace sorrelvane
