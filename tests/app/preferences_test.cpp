#include "app/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <tuple>
#include <string>
#include <vector>

#include "app/background_writes.h"
#include "app/settings.h"
#include "speech/model_catalog.h"
#include "tests/app/fakes.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

using nlohmann::json;

struct SilentPlayer : platform::SoundPlayer {
  void play(platform::Sound) override {}
};

// Gives an opener that succeeds each time it is called. The pointer is converted to the base type
// first, so that the Result is built from exactly the type it holds.
OpenSoundPlayer silent_player() {
  return []() -> Result<std::unique_ptr<platform::SoundPlayer>> {
    return std::unique_ptr<platform::SoundPlayer>(std::make_unique<SilentPlayer>());
  };
}

struct CopyingClipboard : platform::Clipboard {
  std::string text;
  std::optional<std::string> read_text() override { return text; }
  // The comma operator assigns first and then yields the empty Result, so a write succeeds and
  // text holds what was last copied.
  Result<void> write_text(const std::string& written) override { return text = written, Result<void>(); }
};

class Preferences : public testing::Test {
 protected:
  // A destructor's body runs before the members are destroyed, so writes still queued end while
  // the temporary home exists.
  ~Preferences() override { wait_for_background_writes(); }

  // Flattens the handler's two layers into one: an empty optional, meaning that the handler does
  // not know the name, becomes an error like a refusal. Otherwise the reply comes back only after
  // queued writes have ended, so a test may read config.json straight away.
  Result<json> run(std::string_view name, const json& args = json::object()) {
    auto reply = handle_preferences_command(parts_, name, args);
    if (!reply) return make_error("not handled");
    wait_for_background_writes();
    return *reply;
  }

  // Compares as parsed JSON, so neither the order of the keys nor the spacing matters. Text that
  // does not parse throws, which fails the test.
  json saved() { return json::parse(read_text_file(home_.path() / ".config/sorrelvane/config.json")); }

  // Declared first, so it is set up before the members below and removed after them.
  TempHome home_;
  AppState state_{"auto"};
  FakeHotkey facility_;
  // Only the wanted chord is given here. Nothing is bound until a test calls bind(), so tests
  // about replacing a working chord do that first.
  HotkeyBinding binding_{facility_, platform::parse_chord("Alt+Space").value(), [](platform::KeyState) {}};
  FakeShell shell_;
  CopyingClipboard clipboard_;
  SoundsAndHistory sounds_and_history_{Settings{}, silent_player()};
  // Downloads at once, telling its start, a byte and then the whole size.
  std::vector<std::string> downloaded_;
  // What the fake download returns. It is read at each call, so a test can make one download fail
  // and the next succeed.
  Result<void> download_refusal_ = {};
  // Must stay below the members it refers to, since members are built in the order they are
  // declared. run_detached calls the function on the spot, so a download has ended, with its
  // events told, by the time the command returns.
  PreferencesParts parts_{.state = state_,
                          .hotkey = binding_,
                          .page = shell_,
                          .sounds_and_history = sounds_and_history_,
                          .clipboard = &clipboard_,
                          .download =
                              [this](const CatalogModel& model, const DownloadProgress& progress) {
                                progress(0, model.size);
                                progress(1, model.size);
                                progress(model.size, model.size);
                                downloaded_.emplace_back(model.name);
                                return download_refusal_;
                              },
                          .run_detached = [](std::function<void()> run) { run(); }};
};

// Each choice of the window lands in config.json under its own key, as given
// or refused before anything is written.
struct SavedCase {
  // Becomes the end of the generated test's name, so it has to be unique among the cases and made
  // of letters and digits.
  const char* name;
  const char* command;
  // The command's arguments as JSON text, parsed when the test runs.
  const char* args;
  const char* saved;  // the whole file after it; nullptr: refused, nothing written
};

class SavedChoice : public Preferences, public testing::WithParamInterface<SavedCase> {};

TEST_P(SavedChoice, LandsInTheSettingsFileOrIsRefused) {
  const auto reply = run(GetParam().command, json::parse(GetParam().args));
  const auto config = home_.path() / ".config/sorrelvane/config.json";
  if (!GetParam().saved) {
    EXPECT_FALSE(reply);
    // The case starts without a config.json, so its mere existence would show a write. The message
    // after << is evaluated only on failure, so the file is not read when it is absent, as
    // expected.
    EXPECT_FALSE(std::filesystem::exists(config)) << read_text_file(config);
    return;
  }
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(saved(), json::parse(GetParam().saved));
}

// The language, the vocabulary and the replacements are saved together: setting one writes all
// three keys, the others with their current values, here "auto" or an empty list. The model, the
// mode and the microphone each write one key. Words are trimmed, " Sorrelvane " becoming
// "Sorrelvane", and one bad entry refuses the whole list: "ok" beside a blank word saves nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, SavedChoice,
    testing::Values(
        SavedCase{"Language", "set_language", R"({"language":"de"})",
                  R"({"language":"de","vocabulary":[],"replacements":[]})"},
        SavedCase{"AutoDetect", "set_language", R"({"language":"auto"})",
                  R"({"language":"auto","vocabulary":[],"replacements":[]})"},
        SavedCase{"LanguageByName", "set_language", R"({"language":"German"})", nullptr},
        SavedCase{"Vocabulary", "set_vocabulary", R"({"words":[" Sorrelvane ","WebKitGTK"]})",
                  R"({"language":"auto","vocabulary":["Sorrelvane","WebKitGTK"],"replacements":[]})"},
        SavedCase{"EmptyVocabulary", "set_vocabulary", R"({"words":[]})",
                  R"({"language":"auto","vocabulary":[],"replacements":[]})"},
        SavedCase{"BlankWord", "set_vocabulary", R"({"words":["ok","  "]})", nullptr},
        SavedCase{"WordNotAString", "set_vocabulary", R"({"words":[3]})", nullptr},
        SavedCase{"WordTooLong", "set_vocabulary",
                  R"({"words":["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]})", nullptr},
        SavedCase{"Replacements", "set_replacements", R"({"replacements":[{"from":"sorrel vane","to":"Sorrelvane"}]})",
                  R"({"language":"auto","vocabulary":[],"replacements":[{"from":"sorrel vane","to":"Sorrelvane"}]})"},
        SavedCase{"ReplacementWithoutTo", "set_replacements", R"({"replacements":[{"from":"x"}]})", nullptr},
        SavedCase{"Model", "set_model", R"({"name":"tiny.en"})", R"({"model":"tiny.en"})"},
        SavedCase{"ModelNotInTheCatalog", "set_model", R"({"name":"large"})", nullptr},
        SavedCase{"Mode", "set_mode", R"({"mode":"toggle"})", R"({"mode":"toggle"})"},
        SavedCase{"NoMode", "set_mode", R"({"mode":"tap"})", nullptr},
        SavedCase{"Microphone", "set_microphone", R"({"name":"alsa_input.usb"})", R"({"microphone":"alsa_input.usb"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Preferences, AChordPressedIsBoundAtOnceSavedAndAnnounced) {
  // Puts Alt+Space in force, so the command replaces a chord that works.
  ASSERT_TRUE(binding_.bind(binding_.wanted()));
  auto reply = run("set_hotkey", {{"chord", "Ctrl+Alt+D"}});
  ASSERT_TRUE(reply) << reply.error().message;
  // A braced list of pairs that start with a string makes a JSON object. A plain list of strings,
  // as for "recent" further down, makes an array.
  EXPECT_EQ(reply.value(), json({{"chord", "Ctrl+Alt+D"}}));
  EXPECT_EQ(facility_.bound.back(), "Ctrl+Alt+D");
  EXPECT_EQ(saved(), json({{"hotkey", "Ctrl+Alt+D"}}));
  // The payload is JSON text, so the label arrives within its own quotes.
  EXPECT_EQ(shell_.events.back(), (std::pair<std::string, std::string>{"sv-hotkey", "\"Ctrl+Alt+D\""}));
}

TEST_F(Preferences, ATakenOrUnusableChordSaysSoAndKeepsTheOneThatWorks) {
  ASSERT_TRUE(binding_.bind(binding_.wanted()));
  // The fake facility refuses the chords listed here, as if another program held them.
  facility_.taken = {"Ctrl+Alt+D"};
  auto taken = run("set_hotkey", {{"chord", "Ctrl+Alt+D"}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "Ctrl+Alt+D is taken — Alt+Space still works.");
  // A key without a modifier is refused too. Only the quoted chord is looked for, which leaves the
  // rest of the wording free.
  auto bare = run("set_hotkey", {{"chord", "D"}});
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().message.find("\"D\""), std::string::npos) << bare.error().message;
  EXPECT_EQ(binding_.working_label(), "Alt+Space");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/sorrelvane/config.json"));
}

// Where the compositor binds the keys, the chord is remembered and the lines
// for its configuration come back.
TEST_F(Preferences, WithoutAHotKeyFacilityTheChordBecomesCompositorLines) {
  parts_.hotkey_route = HotkeyRoute::None;
  auto reply = run("set_hotkey", {{"chord", "Super+Shift+D"}});
  ASSERT_TRUE(reply) << reply.error().message;
  // Super is written as Mod4 and the key in lower case. There is one line for the press and one
  // for the release, and --no-repeat keeps a held key from running the press command again and
  // again.
  EXPECT_EQ(reply.value()["binding"],
            "bindsym --no-repeat Shift+Mod4+d exec sorrelvane press\nbindsym --release Shift+Mod4+d exec "
            "sorrelvane release");
  EXPECT_TRUE(facility_.bound.empty());
  // The chord is saved under its label, not as it was sent, so the expected text is built by the
  // same two functions.
  EXPECT_EQ(saved(), json({{"hotkey", platform::chord_label(platform::parse_chord("Super+Shift+D").value())}}));
}

TEST_F(Preferences, TheWindowReadsEveryChoiceAtOnce) {
  state_.replace_saved_model("small.en");
  ASSERT_TRUE(sounds_and_history_.set_sounds(true));
  // The language and the words as recognition uses them now.
  state_.replace_speech_choices({.language = "fr", .vocabulary = {"Sorrelvane"}});
  state_.add_recent("older");
  state_.add_recent("newest");
  auto reply = run("get_preferences");
  ASSERT_TRUE(reply);
  const json& prefs = reply.value();
  EXPECT_EQ(prefs["section"], "hotkey");
  // Not bound, because this test never calls bind(); the chord shown is the wanted one.
  EXPECT_EQ(prefs["hotkey"], json({{"chord", "Alt+Space"}, {"bound", false}, {"route", "x11"}}));
  EXPECT_EQ(prefs["mode"], "hold");
  EXPECT_EQ(prefs["model"], "small.en");
  EXPECT_EQ(prefs["language"], "fr");
  EXPECT_EQ(prefs["vocabulary"], json({"Sorrelvane"}));
  EXPECT_EQ(prefs["replacements"], json::array());
  EXPECT_EQ(prefs["sounds"], true);
  EXPECT_EQ(prefs["history"], false);
  // No history choice was made in this test, so this and the switch above are the defaults.
  EXPECT_EQ(prefs["history_size"], 100);
  EXPECT_EQ(prefs["history_size_max"], MAX_HISTORY_SIZE) << "the page's field ends where the program's bound does";
  EXPECT_EQ(prefs["recent"], json({"newest", "older"}));
  // An ASSERT, because the lines below index the first model.
  ASSERT_EQ(prefs["models"].size(), std::size(MODEL_CATALOG));
  EXPECT_EQ(prefs["models"][0]["name"], "tiny.en");
  EXPECT_EQ(prefs["models"][0]["size"], 77704715);
  EXPECT_EQ(prefs["models"][0]["multilingual"], false);
  EXPECT_EQ(prefs["models"][0]["downloaded"], false);
  EXPECT_FALSE(prefs["models"][0]["speed"].get<std::string>().empty());
}

// The window may open while the writer still holds the saves of a moment
// before (a slow disk): it shows them all the same, and never waits for it.
TEST_F(Preferences, TheWindowShowsChoicesSavedAMomentBeforeWithoutWaitingForTheDisk) {
  std::promise<void> disk_free;
  // Holds the writer inside this job, so the saves made below stay queued behind it. share() gives
  // a future that can be copied along with the lambda.
  write_in_background([free = disk_free.get_future().share()] { free.wait(); });
  // Releases the writer on every way out, including the early return of a failed ASSERT_TRUE,
  // before the fixture's destructor waits for it. Declared after disk_free, it is destroyed first,
  // so its reference is still valid then.
  struct FreeAtEnd {
    std::promise<void>& disk;
    ~FreeAtEnd() { disk.set_value(); }
  } free_at_end{disk_free};
  auto copy = [](const std::string&) { return Result<void>(); };
  // Called directly: run() would wait for a writer that is released only when this test ends, and
  // so would never return.
  ASSERT_TRUE(handle_preferences_command(parts_, "set_model", {{"name", "small.en"}})->ok());
  ASSERT_TRUE(handle_sounds_and_history_command(sounds_and_history_, copy, "set_sounds", {{"on", true}})->ok());
  ASSERT_TRUE(handle_sounds_and_history_command(sounds_and_history_, copy, "set_history",
                                                {{"on", false}, {"size", MAX_HISTORY_SIZE}})
                  ->ok());
  auto reply = handle_preferences_command(parts_, "get_preferences", json::object());
  ASSERT_TRUE(reply && reply->ok());
  const json& prefs = reply->value();
  // The saves have not reached the disk, so these four values can only come from memory.
  EXPECT_EQ((std::tuple{prefs["model"], prefs["sounds"], prefs["history"], prefs["history_size"]}),
            (std::tuple{json("small.en"), json(true), json(false), json(MAX_HISTORY_SIZE)}));
}

TEST_F(Preferences, RecentResultsAreCopiedAndCleared) {
  state_.add_recent("first");
  state_.add_recent("second");
  // Indexes count from the newest: after "first" and "second", 0 is "second" and 1 is "first".
  // Index 2 is one past the end and is refused, as is a negative one.
  ASSERT_TRUE(run("copy_recent", {{"index", 1}}));
  EXPECT_EQ(clipboard_.text, "first");
  EXPECT_FALSE(run("copy_recent", {{"index", 2}}));
  EXPECT_FALSE(run("copy_recent", {{"index", -1}}));
  ASSERT_TRUE(run("clear_recent"));
  EXPECT_TRUE(state_.copy_recent().empty());
  EXPECT_FALSE(run("copy_recent", {{"index", 0}})) << "none left";
}

TEST_F(Preferences, ShownAtTheSectionAskedFor) {
  FakeWindow window;
  shell_.settings = &window;
  show_preferences(shell_, "Open Web App", CLEANUP_SECTION);
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(shell_.events.back(), (std::pair<std::string, std::string>{"sv-section", "\"cleanup\""}));
  // The section is told twice: in the event, and in the next reply to get_preferences.
  EXPECT_EQ(run("get_preferences").value()["section"], "cleanup");
  // Without a section the window goes back to "hotkey" and does not stay at the last one asked
  // for.
  show_preferences(shell_, "Preferences");
  EXPECT_EQ(run("get_preferences").value()["section"], "hotkey");
}

// The models folder of the test's home; the model in use is base.en.
std::filesystem::path model_file(const char* file_name) {
  // HOME is read at each call, so the path follows the home in force at that moment.
  return std::filesystem::path(std::getenv("HOME")) / ".local/share/Sorrelvane/models" / file_name;
}

TEST_F(Preferences, AModelNotInUseIsDownloadedWithItsProgressThenDeleted) {
  ASSERT_TRUE(run("download_model", {{"name", "tiny.en"}}));
  EXPECT_EQ(downloaded_, std::vector<std::string>{"tiny.en"});
  std::vector<std::string> told;
  // Keeps the download's events alone, since other commands tell theirs to the same list.
  for (const auto& [name, payload] : shell_.events)
    if (name == "sv-model-download") told.push_back(payload);
  // The fake reports 0, 1 and 77704715 bytes. One byte is still 0 percent, so the second report
  // tells nothing; the last is 100 percent, and "done" follows once the download has returned. The
  // keys are in alphabetical order, as the JSON library writes them.
  EXPECT_EQ(told, (std::vector<std::string>{R"({"name":"tiny.en","received":0,"total":77704715})",
                                            R"({"name":"tiny.en","received":77704715,"total":77704715})",
                                            R"({"done":true,"name":"tiny.en"})"}))
      << "one event per whole percent";

  // The fake download leaves no file, so the weights are put there by hand. The file's presence is
  // what makes the model count as downloaded.
  write_text_file(model_file("ggml-tiny.en.bin"), "weights");
  EXPECT_TRUE(run("get_preferences").value()["models"][0]["downloaded"]);
  EXPECT_FALSE(run("download_model", {{"name", "tiny.en"}})) << "downloaded already";
  ASSERT_TRUE(run("delete_model", {{"name", "tiny.en"}}));
  EXPECT_FALSE(std::filesystem::exists(model_file("ggml-tiny.en.bin")));
  EXPECT_FALSE(run("delete_model", {{"name", "tiny.en"}})) << "nothing to delete";
}

TEST_F(Preferences, TheModelInUseIsNeitherDownloadedNorDeletedHere) {
  // With the file in place, neither refusal can be put down to a missing model, and the message
  // shows that being in use is reported ahead of being downloaded already.
  write_text_file(model_file("ggml-base.en.bin"), "weights");
  for (const char* command : {"download_model", "delete_model"}) {
    auto refused = run(command, {{"name", "base.en"}});
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error().message, "base.en is in use");
  }
  EXPECT_TRUE(std::filesystem::exists(model_file("ggml-base.en.bin")));
  EXPECT_FALSE(run("download_model", {{"name", "large"}}));
  EXPECT_TRUE(downloaded_.empty());
}

TEST_F(Preferences, AFailedDownloadSaysWhyAndAnotherMayStart) {
  download_refusal_ = make_error("model download: no answer");
  testing::internal::CaptureStderr();
  // The command itself succeeds, since its reply does not carry the download's outcome. The
  // failure goes to standard error and to the page, in an event with "error" where a finished
  // download has "done".
  ASSERT_TRUE(run("download_model", {{"name", "small.en"}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorrelvane: model download: no answer\n");
  EXPECT_EQ(shell_.events.back().second, R"({"error":"model download: no answer","name":"small.en"})");
  download_refusal_ = {};
  // Accepted only if the failed download no longer counts as running.
  EXPECT_TRUE(run("download_model", {{"name", "small.en"}}));
}

// Which models take a language is the catalog's word, not the name's; every
// model shows its measured figures or says they were not measured.
TEST_F(Preferences, EachModelIsShownWithTheCatalogsLanguagesAndItsFigures) {
  // A copy, because the reply it is taken from is a temporary that ends with this statement.
  const json models = run("get_preferences").value()["models"];
  ASSERT_EQ(models.size(), std::size(MODEL_CATALOG));
  for (size_t at = 0; at < models.size(); ++at) {
    EXPECT_EQ(models[at]["name"], MODEL_CATALOG[at].name);
    EXPECT_EQ(models[at]["multilingual"], MODEL_CATALOG[at].multilingual) << MODEL_CATALOG[at].name;
    EXPECT_FALSE(models[at]["accuracy"].get<std::string>().empty()) << MODEL_CATALOG[at].name;
  }
  // Compares whole names, so "base" does not match "base.en".
  auto base = std::ranges::find(models, json("base"), [](const json& model) { return model["name"]; });
  ASSERT_NE(base, models.end());
  EXPECT_EQ((*base)["accuracy"], "4.7 %") << "measured on these weights";
}

// The window offers the program's languages, and only those (or "auto") are
// taken.
TEST_F(Preferences, TheLanguagesOfferedAreTheOnlyOnesTaken) {
  const std::vector<SpeechLanguage> languages{{"en", "english"}, {"de", "german"}};
  parts_.languages = languages;
  EXPECT_EQ(run("get_preferences").value()["languages"],
            json::parse(R"([{"code":"en","name":"english"},{"code":"de","name":"german"}])"));
  EXPECT_TRUE(run("set_language", {{"language", "de"}}));
  // "auto" is taken although the list does not hold it.
  EXPECT_TRUE(run("set_language", {{"language", "auto"}}));
  EXPECT_FALSE(run("set_language", {{"language", "fr"}})) << "not offered";
  // The refused "fr" left the last accepted choice in place.
  EXPECT_EQ(state_.copy_speech_choices().language, "auto");
}

}  // namespace
}  // namespace sorrelvane
