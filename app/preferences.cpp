/*
 * Answers the settings page's commands by name, each taking JSON arguments and giving back JSON or
 * an error. A setter checks its arguments before it touches anything, then changes the program's
 * state, the stored settings or both; a null reply means the request was accepted. The read
 * command gathers the same state into one object, so a later read shows earlier choices. Model
 * downloads run detached from the command: one process-wide flag admits a single download, and its
 * progress and outcome reach the page as events. The remaining code shows the window at a section
 * and writes compositor bindings.
 */
#include "app/preferences.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/command_args.h"
#include "app/history.h"
#include "app/mode_menu.h"
#include "app/settings.h"
#include "app/windows.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "speech/model_store.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;
using Reply = Result<nlohmann::json>;

// What the benchmarks measured for each catalog model (docs/benchmarks.md,
// "Every model on OpenAI's own weights"; bench/wer_bench.sh MODEL none): the
// median time per recording and the word error rate over 32 English
// recordings, every model in one session on the same machine. small.en
// could not be fetched where the benchmarks ran.
struct ModelFacts {
  std::string_view name;
  std::string_view speed;
  std::string_view accuracy;
};

// Matched by exact name against the catalog, so a renamed or new catalog model needs its row here
// to show figures.
constexpr ModelFacts MODEL_FACTS[] = {
    {"tiny.en", "0.3 s", "3.2 %"},
    {"tiny.en-q5_1", "0.2 s", "6.1 %"},
    {"tiny", "0.5 s", "8.1 %"},
    {"tiny-q5_1", "0.4 s", "9.9 %"},
    {"base.en", "0.4 s", "5.6 %"},
    {"base.en-q5_1", "0.3 s", "5.0 %"},
    {"base", "0.7 s", "4.7 %"},
    {"base-q5_1", "0.7 s", "5.0 %"},
    {"small.en", "Slowest", "Not measured"},
    {"small.en-q5_1", "Slowest", "Not measured"},
    {"small", "2.0 s", "1.8 %"},
    {"small-q5_1", "2.2 s", "1.1 %"},
};

ModelFacts facts_of(std::string_view name) {
  auto found = std::ranges::find(MODEL_FACTS, name, &ModelFacts::name);
  // A name without a row still gets an entry, with both figures as "Not measured", so the page can
  // list the model. The returned name is a view of the caller's string.
  return found == std::end(MODEL_FACTS) ? ModelFacts{name, "Not measured", "Not measured"} : *found;
}

std::string_view route_name(HotkeyRoute route) {
  switch (route) {
    case HotkeyRoute::X11:
      return "x11";
    case HotkeyRoute::Portal:
      return "portal";
    case HotkeyRoute::None:
      return "none";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a route is added without a name.
  return "none";
}

// A word or phrase of the user's, trimmed; refused when empty or too long.
Result<std::string> user_word(const nlohmann::json& value, std::string_view command, const char* key) {
  // The type test must come first: get_ref throws on a value that is not a string. Text that is
  // not valid UTF-8 stops here too, since dump() throws on it by default when the word is later
  // sent to the page.
  if (!value.is_string() || !is_valid_utf8(value.get_ref<const std::string&>()))
    return invalid_arg(command, key, "expected strings");
  std::string word(trim_white_space(value.get_ref<const std::string&>()));
  // Measured after trimming: surrounding blanks do not count towards the limit, and a word of
  // blanks alone is refused as empty.
  if (word.empty() || character_count(word) > MAX_WORD_CHARACTERS)
    return invalid_arg(command, key, "each between 1 and " + std::to_string(MAX_WORD_CHARACTERS) + " characters");
  return word;
}

// Checks the list itself, not its entries, which the caller goes through one by one. Exactly
// `most` entries pass: with a limit of 100, 100 are taken and 101 refused. An empty list is valid
// and clears what was stored.
Result<nlohmann::json> list_arg(const nlohmann::json& args, std::string_view command, const char* key, size_t most) {
  auto value = args.find(key);
  if (value == args.end() || !value->is_array()) return invalid_arg(command, key, "expected a list");
  if (value->size() > most) return invalid_arg(command, key, "more than " + std::to_string(most) + " entries");
  return *value;
}

// Queues the change and replies at once, so the reply says nothing about whether the write
// succeeded. The change may run after the command has returned: it must own what it captures.
Reply saved(std::function<void(Settings&)> change) {
  change_settings_in_background(std::move(change));
  return nlohmann::json(nullptr);
}

// Takes the folder of the model file in use and puts the catalog file's name in it, so every model
// lives side by side. Checking, downloading and deleting all go through here and so agree on the
// path.
Result<fs::path> model_file_of(const CatalogModel& model) {
  auto path = model_file_path();
  if (!path) return path.error();
  return path.value().parent_path() / model.file_name;
}

bool model_downloaded(const CatalogModel& model) {
  auto path = model_file_of(model);
  std::error_code ec;
  // The error_code overload keeps exists from throwing; a path that cannot be found out or looked
  // at counts as not downloaded.
  return path && fs::exists(path.value(), ec);
}

nlohmann::json models_json() {
  nlohmann::json models = nlohmann::json::array();
  for (const auto& model : MODEL_CATALOG) {
    const ModelFacts facts = facts_of(model.name);
    models.push_back({{"name", model.name},
                      {"size", model.size},
                      {"speed", facts.speed},
                      {"accuracy", facts.accuracy},
                      {"multilingual", model.multilingual},
                      {"downloaded", model_downloaded(model)}});
  }
  return models;
}

nlohmann::json microphones_json(const AppState& state) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& source : state.input_sources())
    list.push_back({{"name", source.name}, {"description", source.description}});
  return list;
}

nlohmann::json hotkey_json(const PreferencesParts& parts) {
  nlohmann::json hotkey = {{"chord", parts.hotkey.label()},
                           {"bound", parts.hotkey.bound().has_value()},
                           {"route", route_name(parts.hotkey_route)}};
  // The page gets "binding" on this route alone; on the others the key is absent, not null.
  if (parts.hotkey_route == HotkeyRoute::None) hotkey["binding"] = compositor_binding_lines(parts.hotkey.wanted());
  return hotkey;
}

nlohmann::json languages_json(std::span<const SpeechLanguage> languages) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [code, name] : languages) list.push_back({{"code", code}, {"name", name}});
  return list;
}

nlohmann::json replacements_json(const std::vector<Replacement>& replacements) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [from, to] : replacements) list.push_back({{"from", from}, {"to", to}});
  return list;
}

// The section the window was last asked to show. UI thread.
std::string& asked_section() {
  // Starts at the first section, so a page that loads before anyone asked for a section still has
  // one to show. The reference returned is what show_preferences assigns through.
  static std::string section(FIRST_SECTION);
  return section;
}

Reply get_preferences(const PreferencesParts& parts) {
  const SpeechChoices speech = parts.state.copy_speech_choices();
  const SoundsAndHistory::InUse kept = parts.sounds_and_history.in_use();
  // Empty means no choice has been saved, and "model" then falls back to the one this run uses.
  // After set_model the two can differ: with "tiny" running and "base" saved, "model" is "base"
  // while "running_model" stays "tiny".
  const std::string& saved_model = parts.state.saved_model();
  return nlohmann::json{
      {"section", asked_section()},
      {"hotkey", hotkey_json(parts)},
      {"mode", key_mode_name(parts.state.key_mode())},
      {"microphone", parts.state.copy_microphone()},
      {"default_microphone", parts.state.default_input_source().description},
      {"microphones", microphones_json(parts.state)},
      {"models", models_json()},
      {"model", saved_model.empty() ? std::string(chosen_model().name) : saved_model},
      {"running_model", chosen_model().name},
      {"language", speech.language},
      {"languages", languages_json(parts.languages)},
      {"vocabulary", speech.vocabulary},
      {"replacements", replacements_json(speech.replacements)},
      {"sounds", kept.sounds},
      {"history", kept.history},
      {"history_size", kept.history_size},
      {"history_size_max", MAX_HISTORY_SIZE},
      {"recent", parts.state.copy_recent()},
  };
}

Reply set_hotkey(PreferencesParts& parts, const nlohmann::json& args) {
  auto text = text_arg(args, "set_hotkey", "chord");
  if (!text) return text.error();
  // Parsed before the route is looked at, so a malformed chord is refused on every route and never
  // reaches the settings.
  auto chord = platform::parse_chord(text.value());
  if (!chord) return chord.error();
  // Where the compositor binds the keys, the chord is only remembered: the
  // page shows the lines to paste into its configuration.
  if (parts.hotkey_route == HotkeyRoute::None) {
    // Stores the label made from the parsed chord, not the text as typed. It is captured by value
    // because the change may run after this command's locals are gone.
    change_settings_in_background([label = platform::chord_label(chord.value())](Settings& settings) {
      settings.hotkey = label;
    });
    return nlohmann::json{{"binding", compositor_binding_lines(chord.value())}};
  }
  if (auto bound = bind_chosen_chord(parts.hotkey, parts.page, text.value()); !bound) return bound.error();
  // Read back after binding, so the page shows the chord as the binding itself names it.
  return nlohmann::json{{"chord", parts.hotkey.label()}};
}

Reply set_mode(PreferencesParts& parts, const nlohmann::json& args) {
  auto name = text_arg(args, "set_mode", "mode");
  if (!name) return name.error();
  auto mode = key_mode_from_name(name.value());
  if (!mode) return invalid_arg("set_mode", "mode", "expected \"hold\" or \"toggle\"");
  // State first, then the page is told, so a page that reads the preferences on that event finds
  // the new mode.
  set_key_mode(parts.state, *mode);
  tell_key_mode(parts.page, *mode);
  return nlohmann::json(nullptr);
}

Reply set_microphone_choice(PreferencesParts& parts, const nlohmann::json& args) {
  auto name = text_arg(args, "set_microphone", "name");
  if (!name) return name.error();
  set_microphone(parts.state, name.value());
  return nlohmann::json(nullptr);
}

Reply set_model(AppState& state, const nlohmann::json& args) {
  auto name = text_arg(args, "set_model", "name");
  if (!name) return name.error();
  if (!find_catalog_model(name.value())) return invalid_arg("set_model", "name", "not a model of the catalog");
  // Held in memory before the write is queued, so a get_preferences that comes before the write
  // already shows the new choice.
  state.replace_saved_model(name.value());
  return saved([name = name.value()](Settings& settings) { settings.model = name; });
}

// A language code as whisper.cpp names them: one of those the window
// offers, or, where it was given none, two or three lower-case letters
// ("de", "haw").
bool is_offered_language(std::span<const SpeechLanguage> languages, std::string_view code) {
  if (!languages.empty()) return std::ranges::find(languages, code, &SpeechLanguage::code) != languages.end();
  // "de" and "haw" pass; "e", "DE" and "zh-TW" do not.
  return code.size() >= 2 && code.size() <= 3 && std::ranges::all_of(code, [](char c) { return c >= 'a' && c <= 'z'; });
}

// The language and the words apply from the next dictation on: in memory
// first, then the file.
Reply chosen_for_speech(AppState& state, const std::function<void(SpeechChoices&)>& change) {
  // Works on a copy and hands the whole set back, so changing the language leaves the vocabulary
  // and the replacements as they were. `change` runs before this returns, which is why callers may
  // capture their locals by reference and move out of them.
  SpeechChoices choices = state.copy_speech_choices();
  change(choices);
  set_speech_choices(state, std::move(choices));
  return nlohmann::json(nullptr);
}

Reply set_language(PreferencesParts& parts, const nlohmann::json& args) {
  auto language = text_arg(args, "set_language", "language");
  if (!language) return language.error();
  // "auto" is tested on its own because it is not among the offered codes, nor would its four
  // letters pass the fallback rule.
  if (language.value() != AUTO_LANGUAGE && !is_offered_language(parts.languages, language.value()))
    return invalid_arg("set_language", "language", "expected \"auto\" or a language code");
  return chosen_for_speech(parts.state, [&](SpeechChoices& choices) { choices.language = language.value(); });
}

Reply set_vocabulary(AppState& state, const nlohmann::json& args) {
  auto list = list_arg(args, "set_vocabulary", "words", MAX_VOCABULARY_WORDS);
  if (!list) return list.error();
  std::vector<std::string> words;
  // Collected in a local list first: one bad entry refuses the whole command and the stored
  // vocabulary stays untouched. A good list replaces the old one rather than adding to it.
  for (const auto& entry : list.value()) {
    auto word = user_word(entry, "set_vocabulary", "words");
    if (!word) return word.error();
    words.push_back(std::move(word).value());
  }
  return chosen_for_speech(state, [&](SpeechChoices& choices) { choices.vocabulary = std::move(words); });
}

Result<Replacement> replacement_from(const nlohmann::json& entry) {
  if (!entry.is_object()) return invalid_arg("set_replacements", "replacements", "expected {\"from\", \"to\"} objects");
  // A missing key yields a JSON null, which user_word refuses as not a string. The object test
  // above has to come first, since value() throws on anything else. As "to" may not be empty
  // either, a replacement cannot simply delete a word.
  auto from = user_word(entry.value("from", nlohmann::json()), "set_replacements", "from");
  if (!from) return from.error();
  auto to = user_word(entry.value("to", nlohmann::json()), "set_replacements", "to");
  if (!to) return to.error();
  return Replacement{std::move(from).value(), std::move(to).value()};
}

Reply set_replacements(AppState& state, const nlohmann::json& args) {
  auto list = list_arg(args, "set_replacements", "replacements", MAX_REPLACEMENTS);
  if (!list) return list.error();
  std::vector<Replacement> replacements;
  // All or nothing, as with the vocabulary; the order the page sent is kept and duplicates are not
  // merged.
  for (const auto& entry : list.value()) {
    auto replacement = replacement_from(entry);
    if (!replacement) return replacement.error();
    replacements.push_back(std::move(replacement).value());
  }
  return chosen_for_speech(state, [&](SpeechChoices& choices) { choices.replacements = std::move(replacements); });
}

Reply copy_recent(const PreferencesParts& parts, const nlohmann::json& args) {
  // One copy serves both the range check and the lookup, so the index stays valid even if the
  // recent results change meanwhile.
  const auto texts = parts.state.copy_recent();
  if (texts.empty()) return invalid_arg("copy_recent", "index", "there are no recent results");
  // With three texts the range is 0 to 2. The size is made signed before 1 is taken off, and the
  // empty case has already been answered above, so the upper bound is never below 0.
  auto index = whole_number_arg(args, "copy_recent", "index", 0, static_cast<int64_t>(texts.size()) - 1);
  if (!index) return index.error();
  if (!parts.clipboard) return make_error("there is no clipboard");
  if (auto copied = parts.clipboard->write_text(texts[static_cast<size_t>(index.value())]); !copied)
    return copied.error();
  return nlohmann::json(nullptr);
}

Reply test_microphone(const PreferencesParts& parts, const nlohmann::json& args) {
  auto name = text_arg(args, "test_microphone", "name");
  if (!name) return name.error();
  if (!parts.microphone_test) return make_error("there is no microphone test");
  if (auto started = parts.microphone_test->start(name.value()); !started) return started.error();
  return nlohmann::json(nullptr);
}

// The downloads the window started: one at a time, process-wide, since a
// download outlives the command that began it.
std::atomic<bool> model_download_running{false};

// A model the window may fetch or delete: one of the catalog's, and not the
// one this run uses (the first dictation fetches that one, with its progress
// on the pill, and it stays while loaded).
Result<CatalogModel> model_not_in_use(const nlohmann::json& args, std::string_view command) {
  auto name = text_arg(args, command, "name");
  if (!name) return name.error();
  auto model = find_catalog_model(name.value());
  if (!model) return invalid_arg(command, "name", "not a model of the catalog");
  // Compared with the model this run uses, not the saved one, so a model chosen for the next start
  // can be fetched beforehand.
  if (model->name == chosen_model().name) return make_error(name.value() + " is in use");
  return *model;
}

// Every whole percent, so the page gets a hundred events, not one per piece.
DownloadProgress progress_events(platform::EventSink& page, std::string_view name) {
  // `told` starts at -1 so that 0 % is also sent. The name is copied because the view's text need
  // not last as long as the callback; the page is held by reference and must outlive the download.
  return [&page, name = std::string(name), told = -1](uint64_t received, uint64_t total) mutable {
    // An unknown total of 0 stays at 0 %, which gives a single event. With a total of 1000, 10
    // received gives 1 %, 19 is still 1 % and sends nothing, and 20 gives 2 %.
    const int percent = total ? static_cast<int>(received * 100 / total) : 0;
    if (percent == told) return;
    told = percent;
    page.emit("sv-model-download",
              nlohmann::json{{"name", name}, {"received", received}, {"total", total}}.dump());
  };
}

Reply download_catalog_model(const PreferencesParts& parts, const nlohmann::json& args) {
  auto model = model_not_in_use(args, "download_model");
  if (!model) return model.error();
  if (model_downloaded(model.value())) return make_error(std::string(model.value().name) + " is downloaded already");
  // Comes before the flag is claimed: a refusal after that point would leave it set and block
  // later downloads.
  if (!parts.download || !parts.run_detached) return make_error("models cannot be downloaded here");
  // exchange tests and claims in one step, so two requests cannot both find it free. From here on,
  // the detached task is what clears it.
  if (model_download_running.exchange(true)) return make_error("another model is downloading");
  // The function and the model are copied into the task, which runs on after this command and its
  // arguments are gone.
  parts.run_detached([download = parts.download, &page = parts.page, model = model.value()] {
    auto done = download(model, progress_events(page, model.name));
    if (!done) report(done.error().message);
    page.emit("sv-model-download", (done ? nlohmann::json{{"name", model.name}, {"done", true}}
                                          : nlohmann::json{{"name", model.name}, {"error", done.error().message}})
                                       .dump());
    // Cleared after the closing event, so a second download's events cannot mix with this one's. A
    // request that arrives between the two is still refused.
    model_download_running = false;
  });
  // Means started, not finished; a failure from here on reaches the page through the event's
  // "error".
  return nlohmann::json(nullptr);
}

Reply delete_catalog_model(const nlohmann::json& args) {
  auto model = model_not_in_use(args, "delete_model");
  if (!model) return model.error();
  auto file = model_file_of(model.value());
  if (!file) return file.error();
  std::error_code ec;
  // remove gives false without an error code when there was no such file, and sets the code when
  // deleting failed; the message tells the two apart.
  if (!fs::remove(file.value(), ec) || ec)
    return make_error(file.value().string() + (ec ? ": " + ec.message() : ": not downloaded"));
  return nlohmann::json(nullptr);
}

Reply clear_recent(PreferencesParts& parts) {
  parts.state.clear_recent();
  return nlohmann::json(nullptr);
}

// sway's names: Mod1 is Alt and Mod4 Super.
std::string sway_keys(const platform::Chord& chord) {
  // Modifiers come out in this fixed order whatever order the user typed: Super and Ctrl with the
  // key K give "Ctrl+Mod4+K".
  std::string keys;
  for (auto [bit, name] : {std::pair{platform::Ctrl, "Ctrl+"}, std::pair{platform::Alt, "Mod1+"},
                           std::pair{platform::Shift, "Shift+"}, std::pair{platform::Super, "Mod4+"}})
    if (chord.modifiers & bit) keys += name;
  return keys + chord.key;
}

}  // namespace

// Repeats none of the command's checks for a model in use, one already there or another download
// running; those are made before the task starts.
Result<void> download_catalog_model_file(const CatalogModel& model, const DownloadProgress& on_progress) {
  auto file = model_file_of(model);
  if (!file) return file.error();
  return download_model(file.value(), catalog_model_source(model), on_progress);
}

std::string compositor_binding_lines(const platform::Chord& chord) {
  const std::string keys = sway_keys(chord);
  // Two lines for one chord: the press starts and the release ends. Without --no-repeat, a held
  // key would run the press command again at each repeat.
  return "bindsym --no-repeat " + keys + " exec sorrelvane press\nbindsym --release " + keys +
         " exec sorrelvane release";
}

void show_preferences(platform::Shell& shell, std::string_view asked_by, std::string_view section) {
  // A page that has loaded turns to it at once; one still to load reads it
  // with the rest.
  asked_section() = section;
  shell.emit("sv-section", nlohmann::json(section).dump());
  platform::Window* window = shell.window(SETTINGS_WINDOW);
  // A missing window is turned into an error of the same kind as a failed show, so both end in the
  // one report below.
  auto shown = window ? window->show() : Result<void>(make_error("there is no settings window"));
  if (!shown) report(std::string(asked_by) + ": " + shown.error().message);
}

platform::CommandReply handle_preferences_command(PreferencesParts& parts, std::string_view name,
                                                  const nlohmann::json& args) {
  if (name == "get_preferences") return get_preferences(parts);
  if (name == "set_hotkey") return set_hotkey(parts, args);
  if (name == "set_mode") return set_mode(parts, args);
  if (name == "set_microphone") return set_microphone_choice(parts, args);
  if (name == "set_model") return set_model(parts.state, args);
  if (name == "set_language") return set_language(parts, args);
  if (name == "set_vocabulary") return set_vocabulary(parts.state, args);
  if (name == "set_replacements") return set_replacements(parts.state, args);
  if (name == "copy_recent") return copy_recent(parts, args);
  if (name == "clear_recent") return clear_recent(parts);
  if (name == "test_microphone") return test_microphone(parts, args);
  if (name == "download_model") return download_catalog_model(parts, args);
  if (name == "delete_model") return delete_catalog_model(args);
  // Empty tells the caller that the name belongs to someone else, whereas a command that failed
  // still returns a reply, holding its error.
  return std::nullopt;
}

}  // namespace sorrelvane
