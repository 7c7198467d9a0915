#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <tuple>

#include "app/background_writes.h"
#include "app/model_setting.h"
#include "speech/model_store.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

AppState make_state(Tone tone = "auto") {
  return AppState(std::move(tone));
}

// The typed keys, comparable as one value.
auto known_keys(const Settings& s) {
  return std::tuple(s.tone, s.microphone, s.hotkey, s.model, s.cleanup, s.cleanup_url, s.cleanup_token_file,
                    s.space_between_dictations, s.terminals, s.mode, s.language, s.vocabulary, s.replacements,
                    s.remote_desktop_token, s.pill_positions, s.sounds, s.history, s.history_size,
                    s.compositor_key_heard);
}

Tone loaded_tone() { return load_settings().tone.value_or(DEFAULT_TONE); }

class SettingsTest : public testing::Test {
 protected:
  // The writes a test started end before its home goes.
  ~SettingsTest() override { wait_for_background_writes(); }

  TempHome home;
  fs::path config = home.path() / ".config/sorrelvane/config.json";
  // Where the file was kept before: the data folder, beside the models.
  fs::path earlier = home.path() / ".local/share/Sorrelvane/config.json";
};

TEST_F(SettingsTest, PathIsInTheConfigHomeAndItsFolderIsCreated) {
  EXPECT_EQ(config_file_path(), config);
  EXPECT_TRUE(fs::is_directory(config.parent_path()));
}

TEST_F(SettingsTest, UnderAUmaskOf000TheFolderAndTheFileAreTheUsersAlone) {
  ScopedUmask open_mask(0);
  ASSERT_TRUE(change_settings([](Settings& settings) { settings.tone = "notes"; }));
  EXPECT_EQ(mode_of(config.parent_path()), 0700u);
  EXPECT_EQ(mode_of(config), 0600u);
}

TEST_F(SettingsTest, AnAbsoluteXdgConfigHomeMovesTheFolder) {
  ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "cfg").c_str());
  EXPECT_EQ(config_file_path(), home.path() / "cfg/sorrelvane/config.json");
  ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
  EXPECT_EQ(config_file_path(), config) << "a relative path is ignored";
}

TEST_F(SettingsTest, SetToneWritesCompactlyAndReadsBack) {
  auto state = make_state();
  set_tone(state, "email");
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(config), R"({"tone":"email"})");
  EXPECT_EQ(get_tone(state), "email");
  EXPECT_EQ(loaded_tone(), "email");
  EXPECT_FALSE(fs::exists(config.string() + ".tmp")) << "no temporary file is left behind";
  EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(SettingsTest, QuotesAndBackslashesRoundTrip) {
  auto state = make_state();
  set_tone(state, "say \"hi\" \\ bye");
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(config), R"({"tone":"say \"hi\" \\ bye"})");
  EXPECT_EQ(loaded_tone(), "say \"hi\" \\ bye");
}

TEST_F(SettingsTest, EmptyToneIsKept) {
  auto state = make_state("code");
  set_tone(state, "");
  EXPECT_EQ(get_tone(state), "");
  wait_for_background_writes();
  EXPECT_EQ(loaded_tone(), "");
}

struct LoadCase {
  const char* file;
  Settings expected;  // the typed keys
};

class LoadSettingsTest : public SettingsTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSettingsTest, TakesEachKeyOnlyWhenItsValueIsUsable) {
  write_text_file(config, GetParam().file);
  const Settings loaded = load_settings();
  EXPECT_EQ(known_keys(loaded), known_keys(GetParam().expected));
  const auto document = nlohmann::json::parse(GetParam().file, nullptr, /*allow_exceptions=*/false);
  EXPECT_EQ(loaded.as_read, document.is_object() ? document : nlohmann::json::object());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, LoadSettingsTest,
    testing::Values(
        LoadCase{R"({"tone":"formal"})", {.tone = "formal"}},
        LoadCase{R"({"tone":"pirate","extra":[1,2]})", {.tone = "pirate"}},
        LoadCase{R"({"tone":"email","microphone":"alsa_input.usb","hotkey":"F9","model":"tiny.en","cleanup":"service",)"
                 R"("cleanup_url":"https://clean.example.org/","cleanup_token_file":"/run/token","mode":"toggle"})",
                 {.tone = "email",
                  .microphone = "alsa_input.usb",
                  .hotkey = "F9",
                  .model = "tiny.en",
                  .cleanup = CleanupMode::Service,
                  .cleanup_url = "https://clean.example.org",
                  .cleanup_token_file = "/run/token",
                  .mode = KeyMode::Toggle}},
        // Names are taken as written; the hot key and the model are checked
        // where they are used.
        LoadCase{R"({"hotkey":"q","model":"large","cleanup":"off","cleanup_url":"","mode":"hold"})",
                 {.hotkey = "q", .model = "large", .cleanup = CleanupMode::Off, .cleanup_url = "", .mode = KeyMode::Hold}},
        LoadCase{R"({"tone":3,"microphone":7,"hotkey":null,"model":[],"cleanup":"cloud",)"
                 R"("cleanup_url":"ftp://clean.example.org","cleanup_token_file":{},"mode":"tap"})",
                 {}},
        // Entries of the list that are not names are left out.
        LoadCase{R"({"space_between_dictations":false,"terminals":["myterm",3,"Other-Term"]})",
                 {.space_between_dictations = false, .terminals = std::vector<std::string>{"myterm", "Other-Term"}}},
        LoadCase{R"({"space_between_dictations":"no","terminals":"myterm"})", {}},
        // Positions that are not two integers are left out.
        LoadCase{R"({"pill_positions":{"HDMI-1":{"x":10,"y":-20},"DP-2":{"x":"1"},"eDP-1":[1,2]},)"
                 R"("sounds":true,"history":true,"history_size":25})",
                 {.pill_positions = PillPositions{{"HDMI-1", {10, -20}}},
                  .sounds = true,
                  .history = true,
                  .history_size = 25}},
        LoadCase{R"({"pill_positions":[],"sounds":1,"history":"yes","history_size":0})", {}},
        // The words and the switches of the Preferences window.
        LoadCase{R"({"language":"de","vocabulary":["Sorrelvane",1],"replacements":[{"from":"sorrel vane",)"
                 R"("to":"Sorrelvane"},{"from":"x"},7],"sounds":true,"history":true,"history_size":50})",
                 {.language = "de",
                  .vocabulary = std::vector<std::string>{"Sorrelvane"},
                  .replacements = std::vector<Replacement>{{"sorrel vane", "Sorrelvane"}},
                  .sounds = true,
                  .history = true,
                  .history_size = 50}},
        LoadCase{R"({"language":2,"vocabulary":"x","replacements":{},"sounds":"on","history_size":0})", {}},
        LoadCase{R"({"history_size":-3})", {}}, LoadCase{R"({"history_size":1.5})", {}},
        // The language is taken as written, and checked at start-up; of the
        // words, entries of the wrong shape and rules with a blank "from"
        // are left out.
        LoadCase{R"({"language":"de","vocabulary":["Sorrelvane",1,"WebKitGTK"],)"
                 R"("replacements":[{"from":"sorrel vane","to":"Sorrelvane"},{"from":" ","to":"x"},{"from":"a"},)"
                 R"(["a","b"],{"from":"b","to":2},{"from":"gonna","to":"going to","note":"kept"}]})",
                 {.language = "de",
                  .vocabulary = std::vector<std::string>{"Sorrelvane", "WebKitGTK"},
                  .replacements = std::vector<Replacement>{{"sorrel vane", "Sorrelvane"}, {"gonna", "going to"}}}},
        LoadCase{R"({"language":"klingon","vocabulary":"Sorrelvane","replacements":{"from":"a","to":"b"}})",
                 {.language = "klingon"}},
        LoadCase{R"(["tone","email"])", {}}, LoadCase{R"("email")", {}}, LoadCase{"{\"tone\":", {}},
        LoadCase{"", {}}));

TEST_F(SettingsTest, MissingFileGivesEmptySettings) {
  const Settings loaded = load_settings();
  EXPECT_EQ(known_keys(loaded), known_keys(Settings{}));
  EXPECT_EQ(loaded.as_read, nlohmann::json::object());
  EXPECT_FALSE(fs::exists(config)) << "loading writes nothing";
}

TEST_F(SettingsTest, ChangingOneKeyKeepsTheOthers) {
  write_text_file(config,
                  R"({"hotkey":"Ctrl+Alt+Space","microphone":"usb-mic","future":{"a":[1]},"tone":"auto","model":5})");
  auto state = make_state();
  set_tone(state, "email");
  set_microphone(state, "alsa_input.usb");
  EXPECT_TRUE(change_settings([](Settings& settings) { settings.hotkey = "F9"; }));
  wait_for_background_writes();
  EXPECT_EQ(nlohmann::json::parse(read_text_file(config)),
            nlohmann::json::parse(
                R"({"hotkey":"F9","microphone":"alsa_input.usb","future":{"a":[1]},"tone":"email","model":5})"))
      << "unknown keys and unusable values stay as they were";
  EXPECT_EQ(load_settings().microphone, "alsa_input.usb");
  EXPECT_EQ(state.copy_microphone(), "alsa_input.usb");
}

TEST_F(SettingsTest, TheKeyModeAppliesAtOnceAndIsSaved) {
  auto state = make_state();
  EXPECT_EQ(state.key_mode(), KeyMode::Hold);
  set_key_mode(state, KeyMode::Toggle);
  EXPECT_EQ(state.key_mode(), KeyMode::Toggle);
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(config), R"({"mode":"toggle"})");
  EXPECT_EQ(load_settings().mode, KeyMode::Toggle);
}

TEST_F(SettingsTest, TheLanguageAndWordsApplyAtOnceAndAreSaved) {
  auto state = make_state();
  EXPECT_EQ(state.copy_speech_choices(), SpeechChoices{});
  EXPECT_EQ(speech_choices_from(load_settings()), SpeechChoices{}) << "auto, no words without the keys";
  const SpeechChoices chosen{"fr", {"Sorrelvane"}, {{"sorrel vane", "Sorrelvane"}}};
  set_speech_choices(state, chosen);
  EXPECT_EQ(state.copy_speech_choices(), chosen);
  wait_for_background_writes();
  EXPECT_EQ(nlohmann::json::parse(read_text_file(config)),
            nlohmann::json::parse(R"({"language":"fr","vocabulary":["Sorrelvane"],)"
                                  R"("replacements":[{"from":"sorrel vane","to":"Sorrelvane"}]})"));
  EXPECT_EQ(speech_choices_from(load_settings()), chosen);
}

// A save writes the keys whose value changed, and a key given a value, even
// its default, where the file had none; every other value stays as written.
TEST_F(SettingsTest, ASaveWritesWhatChanged) {
  write_text_file(config, R"({"cleanup_url":"https://clean.example.org/","tone":"email"})");
  Settings settings = load_settings();
  settings.tone = "email";
  settings.microphone = "";
  ASSERT_TRUE(save_settings(settings));
  EXPECT_EQ(read_text_file(config), R"({"cleanup_url":"https://clean.example.org/","microphone":"","tone":"email"})");
  ASSERT_TRUE(save_settings(Settings{.cleanup = CleanupMode::BuiltIn}));
  EXPECT_EQ(read_text_file(config), R"({"cleanup":"builtin"})") << "the object saved is the one written";
}

// The table --help and the manual page list is every key a save writes.
TEST_F(SettingsTest, TheKeyTableNamesEveryKeyStored) {
  const Settings every{.tone = "email",
                       .microphone = "usb-mic",
                       .hotkey = "F9",
                       .model = "tiny.en",
                       .cleanup = CleanupMode::Service,
                       .cleanup_url = "https://clean.example.org",
                       .cleanup_token_file = "/run/token",
                       .space_between_dictations = false,
                       .terminals = std::vector<std::string>{"myterm"},
                       .mode = KeyMode::Toggle,
                       .language = "de",
                       .vocabulary = std::vector<std::string>{"Sorrelvane"},
                       .replacements = std::vector<Replacement>{{"sorrel vane", "Sorrelvane"}},
                       .remote_desktop_token = "3f1c2a9e-restore",
                       .pill_positions = PillPositions{{"HDMI-1", {40, 900}}},
                       .sounds = true,
                       .history = true,
                       .history_size = 20,
                       .compositor_key_heard = true};
  ASSERT_TRUE(save_settings(every));
  std::set<std::string> written, listed;
  const nlohmann::json saved = nlohmann::json::parse(read_text_file(config));
  for (const auto& [key, value] : saved.items()) written.insert(key);
  for (const auto& key : SETTING_KEYS) listed.emplace(key.name);
  EXPECT_EQ(written, listed);
  EXPECT_EQ(known_keys(load_settings()), known_keys(every));
}

TEST_F(SettingsTest, AFileThatIsNotAnObjectIsLeftAloneUntilAChange) {
  write_text_file(config, "[garbage");
  EXPECT_EQ(loaded_tone(), "auto");
  EXPECT_EQ(read_text_file(config), "[garbage") << "reading never rewrites the file";
  EXPECT_TRUE(change_settings([](Settings& settings) { settings.tone = "notes"; }));
  EXPECT_EQ(read_text_file(config), R"({"tone":"notes"})");
}

struct ModelSettingCase {
  const char* file;
  const char* model_file;
  const char* report;
};

class ModelSettingTest : public SettingsTest, public testing::WithParamInterface<ModelSettingCase> {};

TEST_P(ModelSettingTest, ChoosesTheNamedCatalogModel) {
  write_text_file(config, GetParam().file);
  testing::internal::CaptureStderr();
  use_model_from_settings(load_settings());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().report);
  EXPECT_EQ(chosen_model().file_name, GetParam().model_file);
  use_catalog_model(*find_catalog_model(DEFAULT_MODEL));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ModelSettingTest,
    testing::Values(ModelSettingCase{R"({"model":"tiny.en"})", "ggml-tiny.en.bin", ""},
                    ModelSettingCase{R"({"model":"small.en-q5_1"})", "ggml-small.en-q5_1.bin", ""},
                    ModelSettingCase{R"({"tone":"email"})", "ggml-base.en.bin", ""},
                    ModelSettingCase{R"({"model":"large"})", "ggml-base.en.bin",
                                     "sorrelvane: unknown model \"large\" in config.json, using base.en\n"}));

// Puts something other than a small regular file at path: a FIFO would
// block, a link to /dev/zero would never end, a huge file would fill the
// memory, a folder cannot be read as a file.
void place_unusual_file(const fs::path& path, const std::string& kind) {
  fs::create_directories(path.parent_path());
  if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
  if (kind == "device") fs::create_symlink("/dev/zero", path);
  if (kind == "huge") write_text_file(path, R"({"tone":"formal","pad":")" + std::string(100'000, ' ') + R"("})");
  if (kind == "folder") fs::create_directory(path);
}

class UnusualSettingsFileTest : public SettingsTest, public testing::WithParamInterface<const char*> {};

TEST_P(UnusualSettingsFileTest, GivesTheDefaultsAtOnce) {
  place_unusual_file(config, GetParam());
  testing::internal::CaptureStderr();
  EXPECT_EQ(loaded_tone(), "auto");
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("sorrelvane: settings not read, using the defaults: " +
                                                                  config.string() + ": "));
}

// ---- A file that cannot be used is kept ----------------------------------

// The entries beside config.json that a save set aside.
std::vector<fs::path> set_aside_files(const fs::path& config) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(config.parent_path()))
    if (entry.path().filename().string().starts_with("config.json.bad-")) found.push_back(entry.path());
  return found;
}

struct UnusableCase {
  const char* name;
  std::string text;  // the file's; empty: an unusual file of that name's kind
  const char* problem;  // what the one line says after the path
};
void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class UnusableSettingsFileTest : public SettingsTest, public testing::WithParamInterface<UnusableCase> {};

// Reading says why once, however often it reads; the first change moves the
// file aside, whole and as it was, before the new file is written.
TEST_P(UnusableSettingsFileTest, IsReportedThenSetAsideBeforeTheFirstChange) {
  const auto& c = GetParam();
  c.text.empty() ? place_unusual_file(config, c.name) : write_text_file(config, c.text);
  const auto type = fs::symlink_status(config).type();
  testing::internal::CaptureStderr();
  EXPECT_EQ(known_keys(load_settings()), known_keys(Settings{}));
  EXPECT_EQ(known_keys(load_settings()), known_keys(Settings{}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sorrelvane: settings not read, using the defaults: " + config.string() + ": " + c.problem + "\n");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(change_settings([](Settings& settings) { settings.tone = "notes"; }));
  const auto aside = set_aside_files(config);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorrelvane: settings file set aside as " + aside[0].string() +
                                                        ": " + config.string() + ": " + c.problem + "\n");
  EXPECT_EQ(fs::symlink_status(aside[0]).type(), type);
  if (!c.text.empty()) {
    EXPECT_EQ(read_text_file(aside[0]), c.text);
  }
  EXPECT_EQ(read_text_file(config), R"({"tone":"notes"})");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableSettingsFileTest,
    testing::Values(
        UnusableCase{"Typo", "{\n  \"tone\": \"email\",\n  \"hotkey\": F9\n}\n",
                     "line 3, column 13: syntax error while parsing value - invalid literal"},
        UnusableCase{"InvalidUtf8", "{\"tone\":\"caf\xe9\"}",
                     "line 1, column 14: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
        UnusableCase{"NotAnObject", R"(["tone","email"])", "not a JSON object"},
        UnusableCase{"folder", "", "not a regular file"}, UnusableCase{"fifo", "", "not a regular file"},
        UnusableCase{"device", "", "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dotfile manager's link stays a link: the file it points to is replaced,
// or created when it is not there yet.
TEST_F(SettingsTest, AChangeWritesThroughALink) {
  for (const char* name : {"kept.json", "missing.json"}) {
    const fs::path target = home.path() / "dotfiles" / name;
    if (std::string(name) == "kept.json") write_text_file(target, R"({"hotkey":"F9"})");
    fs::create_directories(target.parent_path());
    fs::remove(config);
    fs::create_directories(config.parent_path());
    fs::create_symlink(fs::relative(target, config.parent_path()), config);
    ASSERT_TRUE(change_settings([](Settings& settings) { settings.tone = "notes"; }));
    EXPECT_TRUE(fs::is_symlink(config)) << name;
    EXPECT_EQ(read_text_file(target), std::string(name) == "kept.json" ? R"({"hotkey":"F9","tone":"notes"})"
                                                                        : R"({"tone":"notes"})");
    EXPECT_TRUE(set_aside_files(config).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnusualSettingsFileTest, testing::Values("fifo", "device", "huge"));

TEST_F(SettingsTest, AFailedSaveKeepsTheToneInMemoryAndSaysSoOnce) {
  write_text_file(config.parent_path(), "not a folder");
  EXPECT_EQ(config_file_path(), std::nullopt);
  auto state = make_state();
  testing::internal::CaptureStderr();
  set_tone(state, "notes");
  EXPECT_EQ(get_tone(state), "notes");
  wait_for_background_writes();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sorrelvane: cannot save the settings: " + config.parent_path().string() + ": cannot be created\n");
  EXPECT_EQ(loaded_tone(), "auto");
}

// A disk that does not answer: the writing thread is held up by an earlier
// write that does not finish. The UI thread's tone change returns at once; the
// file follows, keeping the other keys, once the disk answers again.
TEST_F(SettingsTest, AStalledDiskNeverHoldsUpTheToneChange) {
  write_text_file(config, R"({"hotkey":"F9"})");
  std::promise<void> disk_answers;
  write_in_background([answered = disk_answers.get_future().share()] { answered.wait(); });
  auto state = make_state();

  set_tone(state, "formal");
  EXPECT_EQ(get_tone(state), "formal");
  EXPECT_EQ(read_text_file(config), R"({"hotkey":"F9"})") << "written before the stalled write ended";

  disk_answers.set_value();
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(config), R"({"hotkey":"F9","tone":"formal"})");
}

TEST_F(SettingsTest, WithoutHomeTheUserDatabaseIsAsked) {
  ScopedEnv unset("HOME", nullptr);
  auto path = config_file_path();
  // root's entry in the user database, or nothing when it has none.
  if (path) {
    EXPECT_EQ(path->filename(), "config.json");
  }
  EXPECT_FALSE(loaded_tone().empty());
}

// ---- The file's earlier place ---------------------------------------------

// The earlier file is taken over byte for byte, unknown keys and all, and
// then removed; the data folder, which holds the models, stays.
TEST_F(SettingsTest, TheEarlierFileMovesWhole) {
  const std::string text = "{ \"tone\": \"formal\",\n  \"future\": {\"a\": [1]}, \"model\": 5 }\n";
  write_text_file(earlier, text);
  testing::internal::CaptureStderr();
  EXPECT_EQ(loaded_tone(), "formal");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_text_file(config), text);
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::is_directory(earlier.parent_path()));
}

TEST_F(SettingsTest, TheEarlierFileInTheXdgDataHomeMoves) {
  ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").c_str());
  write_text_file(home.path() / "data/Sorrelvane/config.json", R"({"tone":"formal"})");
  EXPECT_EQ(loaded_tone(), "formal");
  EXPECT_EQ(read_text_file(config), R"({"tone":"formal"})");
}

// A link is read through, as the loader reads it; the link goes, what it
// points to stays.
TEST_F(SettingsTest, AnEarlierLinkToAFileIsTakenOverAndOnlyTheLinkGoes) {
  const fs::path target = home.path() / "dotfiles/config.json";
  write_text_file(target, R"({"tone":"formal"})");
  fs::create_directories(earlier.parent_path());
  fs::create_symlink(target, earlier);
  EXPECT_EQ(loaded_tone(), "formal");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config)));
  EXPECT_EQ(read_text_file(config), R"({"tone":"formal"})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(earlier)));
  EXPECT_EQ(read_text_file(target), R"({"tone":"formal"})");
}

// Also what a start killed between the two steps of the move leaves: the new
// file is complete, and it wins.
TEST_F(SettingsTest, WithBothFilesTheNewOneWinsAndTheEarlierStays) {
  write_text_file(config, R"({"tone":"email"})");
  write_text_file(earlier, R"({"tone":"formal","hotkey":"F9"})");
  EXPECT_EQ(known_keys(load_settings()), known_keys(Settings{.tone = "email"}));
  ASSERT_TRUE(change_settings([](Settings& settings) { settings.microphone = "usb"; }));
  EXPECT_EQ(read_text_file(config), R"({"microphone":"usb","tone":"email"})");
  EXPECT_EQ(read_text_file(earlier), R"({"tone":"formal","hotkey":"F9"})");
}

struct BrokenEarlierCase {
  const char* name;
  const char* text;  // the earlier file's; nullptr: an unusual file of that name's kind
  const char* reason;
};
void PrintTo(const BrokenEarlierCase& c, std::ostream* out) { *out << c.name; }

class BrokenEarlierFileTest : public SettingsTest, public testing::WithParamInterface<BrokenEarlierCase> {};

// An earlier file that cannot be taken over stays where it is; the defaults
// are used, and standard error says so once however often the settings are
// read. The first save starts the new file; the earlier one is still left.
TEST_P(BrokenEarlierFileTest, StaysWhereItIsAndTheDefaultsAreUsed) {
  const auto& c = GetParam();
  if (c.text) {
    write_text_file(earlier, c.text);
  } else {
    place_unusual_file(earlier, c.name);
  }
  const auto earlier_type = fs::symlink_status(earlier).type();
  testing::internal::CaptureStderr();
  EXPECT_EQ(known_keys(load_settings()), known_keys(Settings{}));
  EXPECT_EQ(known_keys(load_settings()), known_keys(Settings{}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sorrelvane: settings left in their earlier place: " +
                                                        earlier.string() + ": " + c.reason + "; using the defaults\n");
  EXPECT_FALSE(fs::exists(config));
  ASSERT_TRUE(change_settings([](Settings& settings) { settings.tone = "notes"; }));
  EXPECT_EQ(read_text_file(config), R"({"tone":"notes"})");
  EXPECT_EQ(fs::symlink_status(earlier).type(), earlier_type);
  if (c.text) {
    EXPECT_EQ(read_text_file(earlier), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenEarlierFileTest,
    testing::Values(BrokenEarlierCase{"NotJson", "{\"tone\":", "not a JSON object"},
                    BrokenEarlierCase{"Empty", "", "not a JSON object"},
                    BrokenEarlierCase{"Array", R"(["tone","email"])", "not a JSON object"},
                    BrokenEarlierCase{"huge", nullptr, "larger than 65536 bytes"},
                    BrokenEarlierCase{"folder", nullptr, "not a regular file"},
                    BrokenEarlierCase{"device", nullptr, "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
