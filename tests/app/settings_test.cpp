#include "app/settings.h"

#include <gtest/gtest.h>

#include <future>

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

class SettingsTest : public testing::Test {
 protected:
  // The writes a test started end before its home goes.
  ~SettingsTest() override { wait_for_background_writes(); }

  TempHome home;
  fs::path config = home.path() / ".local/share/Sorrelvane/config.json";
};

TEST_F(SettingsTest, PathIsInTheDataHomeAndItsFolderIsCreated) {
  EXPECT_EQ(config_file_path(), config);
  EXPECT_TRUE(fs::is_directory(config.parent_path()));
}

TEST_F(SettingsTest, XdgDataHomeMovesTheFolder) {
  ScopedEnv xdg("XDG_DATA_HOME", (home.path() / "data").c_str());
  EXPECT_EQ(config_file_path(), home.path() / "data/Sorrelvane/config.json");
}

TEST_F(SettingsTest, SetToneWritesCompactlyAndReadsBack) {
  auto state = make_state();
  set_tone(state, "email");
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(config), R"({"tone":"email"})");
  EXPECT_EQ(get_tone(state), "email");
  EXPECT_EQ(load_tone(), "email");
  EXPECT_FALSE(fs::exists(config.string() + ".tmp")) << "no temporary file is left behind";
  EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(SettingsTest, QuotesAndBackslashesRoundTrip) {
  auto state = make_state();
  set_tone(state, "say \"hi\" \\ bye");
  wait_for_background_writes();
  EXPECT_EQ(read_text_file(config), R"({"tone":"say \"hi\" \\ bye"})");
  EXPECT_EQ(load_tone(), "say \"hi\" \\ bye");
}

TEST_F(SettingsTest, EmptyToneIsKept) {
  auto state = make_state("code");
  set_tone(state, "");
  EXPECT_EQ(get_tone(state), "");
  wait_for_background_writes();
  EXPECT_EQ(load_tone(), "");
}

struct LoadCase {
  const char* file;
  const char* tone;
};

class LoadToneTest : public SettingsTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadToneTest, TakesOnlyAStringToneOfAnObject) {
  write_text_file(config, GetParam().file);
  EXPECT_EQ(load_tone(), GetParam().tone);
}

INSTANTIATE_TEST_SUITE_P(Documents, LoadToneTest,
                         testing::Values(LoadCase{R"({"tone":"formal"})", "formal"},
                                         LoadCase{R"({"tone":"pirate","extra":[1,2]})", "pirate"},
                                         LoadCase{R"({"tone":3})", "auto"}, LoadCase{R"({"tone":null})", "auto"},
                                         LoadCase{R"(["tone","email"])", "auto"}, LoadCase{R"("email")", "auto"},
                                         LoadCase{R"({"other":"x"})", "auto"}, LoadCase{"{\"tone\":", "auto"},
                                         LoadCase{"", "auto"}));

TEST_F(SettingsTest, ChangingOneKeyKeepsTheOthers) {
  write_text_file(config, R"({"hotkey":"Ctrl+Alt+Space","microphone":"usb-mic","future":{"a":[1]},"tone":"auto"})");
  auto state = make_state();
  set_tone(state, "email");
  set_microphone(state, "alsa_input.usb");
  EXPECT_TRUE(save_setting("hotkey", "F9"));
  wait_for_background_writes();
  auto settings = load_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, nlohmann::json::parse(
                           R"({"hotkey":"F9","microphone":"alsa_input.usb","future":{"a":[1]},"tone":"email"})"));
  EXPECT_EQ(load_microphone(), "alsa_input.usb");
  EXPECT_EQ(state.copy_microphone(), "alsa_input.usb");
  EXPECT_EQ(load_string_setting("future"), std::nullopt) << "not a string";
}

TEST_F(SettingsTest, AFileThatIsNotAnObjectIsLeftAloneUntilAChange) {
  write_text_file(config, "[garbage");
  EXPECT_EQ(load_tone(), "auto");
  EXPECT_EQ(load_settings(), std::nullopt);
  EXPECT_EQ(read_text_file(config), "[garbage") << "reading never rewrites the file";
  EXPECT_TRUE(save_setting("tone", "notes"));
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
  use_model_from_settings();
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

TEST_F(SettingsTest, MissingFileGivesAuto) { EXPECT_EQ(load_tone(), "auto"); }

// Something other than a small regular file in the settings file's place is
// not read: a FIFO would block, a link to /dev/zero would never end, a huge
// file would fill the memory.
class UnusualSettingsFileTest : public SettingsTest, public testing::WithParamInterface<const char*> {};

TEST_P(UnusualSettingsFileTest, GivesAutoAtOnce) {
  fs::create_directories(config.parent_path());
  const std::string kind = GetParam();
  if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  }
  if (kind == "device") fs::create_symlink("/dev/zero", config);
  if (kind == "huge") write_text_file(config, R"({"tone":"formal","pad":")" + std::string(100'000, ' ') + R"("})");
  EXPECT_EQ(load_tone(), "auto");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnusualSettingsFileTest, testing::Values("fifo", "device", "huge"));

TEST_F(SettingsTest, ProductFolderReplacedByAFileKeepsToneInMemoryOnly) {
  write_text_file(config.parent_path(), "not a folder");
  EXPECT_EQ(config_file_path(), std::nullopt);
  auto state = make_state();
  set_tone(state, "notes");
  EXPECT_EQ(get_tone(state), "notes");
  wait_for_background_writes();
  EXPECT_EQ(load_tone(), "auto");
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

TEST_F(SettingsTest, MicrophoneDefaultsToTheDefaultDevice) {
  EXPECT_EQ(load_microphone(), "");
  write_text_file(config, R"({"microphone":7})");
  EXPECT_EQ(load_microphone(), "");
}

TEST_F(SettingsTest, WithoutHomeTheUserDatabaseIsAsked) {
  ScopedEnv unset("HOME", nullptr);
  auto path = config_file_path();
  // root's entry in the user database, or nothing when it has none.
  if (path) {
    EXPECT_EQ(path->filename(), "config.json");
  }
  EXPECT_FALSE(load_tone().empty());
}

}  // namespace
}  // namespace sorrelvane
