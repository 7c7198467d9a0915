// The whole program on a private desktop (Xvfb, D-Bus session with a
// StatusNotifierWatcher): the pill window as an X client sees it, the tray
// menu over D-Bus and what its entries do, the script bridge, a start-up with
// a taken hot key, and a second start.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "tests/common/child_process.h"
#include "tests/common/command_output.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* SETTINGS_TITLE = "Sorrelvane Preferences";

std::string window_id_named(const std::string& name) {
  std::string info = command_output("xwininfo -name '" + name + "' 2>/dev/null");
  auto at = info.find("Window id: ");
  return at == std::string::npos ? "" : info.substr(at + 11, info.find(' ', at + 11) - at - 11);
}

std::string pill_window_id() { return window_id_named("Sorrelvane"); }

std::string window_info(const std::string& id) { return command_output("xwininfo -id " + id); }

// Whether the keyboard focus is on the window with that id or on one of its
// children (GTK may focus a child).
bool has_focus(const std::string& id) {
  if (id.empty()) return false;
  const unsigned long target = std::stoul(id, nullptr, 16);
  const std::string focus = command_output("xdotool getwindowfocus 2>/dev/null");
  unsigned long window = focus.empty() ? 0 : std::stoul(focus);
  for (int depth = 0; window && depth < 16; ++depth) {
    if (window == target) return true;
    const std::string tree = command_output("xwininfo -tree -id " + std::to_string(window));
    const auto at = tree.find("Parent window id: ");
    if (at == std::string::npos) return false;
    window = std::stoul(tree.substr(at + 18), nullptr, 16);
  }
  return false;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- D-Bus ----------------------------------------------------------------------

using Variant = std::unique_ptr<GVariant, void (*)(GVariant*)>;

// quiet: a failure is an answer (a name that has gone), not a test failure.
Variant call(const std::string& dest, const std::string& path, const char* interface, const char* method,
             GVariant* parameters, bool quiet = false) {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) {
    if (!quiet) ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return Variant(reply, [](GVariant* v) { if (v) g_variant_unref(v); });
}

Variant property(const std::string& dest, const std::string& path, const char* interface, const char* name) {
  auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  GVariant* boxed = nullptr;
  if (reply) g_variant_get(reply.get(), "(v)", &boxed);
  return Variant(boxed, [](GVariant* v) { if (v) g_variant_unref(v); });
}

// The bus name of the tray that process pid registered with the watcher.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";

std::string registered_tray_of(pid_t pid) {
  auto items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "RegisteredStatusNotifierItems");
  if (!items) return "";
  GVariantIter iter;
  g_variant_iter_init(&iter, items.get());
  const char* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) {
    std::string sender = std::string(item).substr(0, std::string(item).find('/'));
    auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", sender.c_str()), /*quiet=*/true);
    guint32 owner_pid = 0;
    if (owner) g_variant_get(owner.get(), "(u)", &owner_pid);
    if (owner_pid == static_cast<guint32>(pid) && contains(item, ITEM_PATH)) return sender;
  }
  return "";
}

struct MenuItem {
  int id = 0;
  std::string type, label, toggle_type;
  int toggle_state = -1;
  std::vector<MenuItem> children;  // a submenu's entries
};

constexpr const char* MENU_PATH = "/StatusNotifierItem/Menu";

// The entries of a layout node's child list (av), submenus nested.
std::vector<MenuItem> menu_items(GVariant* children) {
  std::vector<MenuItem> items;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    MenuItem item;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &item.id, &properties, &grandchildren);
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    const char* text = nullptr;
    if (g_variant_dict_lookup(&dict, "type", "&s", &text)) item.type = text;
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) item.label = text;
    if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &text)) item.toggle_type = text;
    g_variant_dict_lookup(&dict, "toggle-state", "i", &item.toggle_state);
    g_variant_dict_clear(&dict);
    item.children = menu_items(grandchildren);
    items.push_back(item);
  }
  return items;
}

std::vector<MenuItem> menu_of(const std::string& tray) {
  auto layout = call(tray, MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!layout) return {};
  GVariant* root = g_variant_get_child_value(layout.get(), 1);
  return menu_items(g_variant_get_child_value(root, 2));
}

// The entries of the submenu with that label; empty when there is none.
std::vector<MenuItem> submenu_of(const std::string& tray, const std::string& label) {
  for (auto& item : menu_of(tray)) {
    if (item.label == label) return item.children;
  }
  return {};
}

void click(const std::string& tray, int id) {
  call(tray, MENU_PATH, "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
}

// The menu is rebuilt whenever what it shows changes, and its entries get new
// ids: an entry is looked up by its label just before it is clicked.
void click_entry(const std::string& tray, const std::string& label, const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    if (item.label == label) return click(tray, item.id);
  }
  ADD_FAILURE() << "no entry " << label;
}

void click_entry(const std::string& tray, const std::string& label) { click_entry(tray, label, menu_of(tray)); }

// ---- Fixture ----------------------------------------------------------------------

class Desktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    watcher_ = new ChildProcess({"/usr/bin/python3", WATCHER_SCRIPT}, {}, fs::path(ARTEFACTS_DIR) / "watcher");
    ASSERT_TRUE(eventually([] { return contains(watcher_->output(), "ready"); }));
  }
  static void TearDownTestSuite() { delete watcher_; }

  // Not a first start, which would open the Preferences window.
  Desktop() {
    write_argument_recorder(bin_ / "xdg-open", opened_);
    write_text_file(home_.path() / ".config/sorrelvane/config.json", "{}");
  }

  std::unique_ptr<ChildProcess> launch(std::vector<std::string> argv, const char* output_folder = "out") {
    return std::make_unique<ChildProcess>(
        std::move(argv),
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"SORRELVANE_TRACE", "1"},
            {"SORRELVANE_API", api_},
            {"PATH", bin_.string() + ":" + std::getenv("PATH")}},
        home_.path() / output_folder);
  }

  // The program up to its page loaded, its start-up hook done and its
  // Microphone submenu filled (the menu is rebuilt then).
  std::unique_ptr<ChildProcess> start_sorrelvane(std::vector<std::string> arguments = {},
                                                const fs::path& program = SORRELVANE_BIN) {
    // Under load the pill of an earlier test's program can outlive its process
    // for a moment; looking windows up by name must not find that one.
    EXPECT_TRUE(eventually([] { return pill_window_id().empty(); }));
    arguments.insert(arguments.begin(), program.string());
    auto app = launch(std::move(arguments));
    EXPECT_TRUE(eventually([&] {
      return contains(app->errors(), "page loaded") && contains(app->errors(), "started") &&
             contains(app->errors(), "input sources listed");
    })) << app->errors();
    return app;
  }

  fs::path autostart_entry() const { return home_.path() / ".config/autostart/com.sorrelvane.desktop.desktop"; }

  // The program as a user would have it: copied out of its build folder.
  fs::path installed_copy() const {
    const fs::path program = home_.path() / "opt/sorrelvane/bin/sorrelvane";
    fs::create_directories(program.parent_path());
    fs::copy_file(SORRELVANE_BIN, program);
    return program;
  }

  TempHome home_;
  fs::path bin_ = home_.path() / "bin";
  fs::path opened_ = home_.path() / "opened";
  // Nothing listens there: no dictation here reaches a service.
  std::optional<std::string> api_ = "http://127.0.0.1:9";
  static ChildProcess* watcher_;
};

ChildProcess* Desktop::watcher_ = nullptr;

TEST_F(Desktop, PillWindowHasItsShapeAndPlace) {
  auto app = start_sorrelvane();
  std::string id = pill_window_id();
  ASSERT_FALSE(id.empty());
  // Mapped once the page has loaded, which the X server may learn a moment
  // after the trace line.
  std::string info;
  EXPECT_TRUE(eventually([&] { return contains(info = window_info(id), "IsViewable"); })) << info;
  // 1280 × 800 screen at scale 1: ((1280 − 360) / 2, 800 − 76 − 64).
  EXPECT_TRUE(contains(info, "Absolute upper-left X:  460")) << info;
  EXPECT_TRUE(contains(info, "Absolute upper-left Y:  660")) << info;
  EXPECT_TRUE(contains(info, "Width: 360")) << info;
  EXPECT_TRUE(contains(info, "Height: 76")) << info;
  // No compositor runs: an RGBA window would show black where it is clear,
  // so the window is opaque and the page draws square corners.
  EXPECT_TRUE(contains(info, "Depth: 24")) << info;
  EXPECT_TRUE(contains(info, "Map State: IsViewable")) << info;

  std::string props = command_output("xprop -id " + id + " WM_NAME _NET_WM_STATE _MOTIF_WM_HINTS WM_NORMAL_HINTS");
  EXPECT_TRUE(contains(props, "WM_NAME(STRING) = \"Sorrelvane\"")) << props;
  EXPECT_TRUE(contains(props, "_NET_WM_STATE_ABOVE")) << props;
  EXPECT_TRUE(contains(props, "_NET_WM_STATE_SKIP_TASKBAR")) << props;
  EXPECT_TRUE(contains(props, "_NET_WM_STATE_SKIP_PAGER")) << props;
  EXPECT_TRUE(contains(props, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0")) << props;  // no decorations
  EXPECT_TRUE(contains(props, "program specified minimum size: 360 by 76")) << props;
  EXPECT_TRUE(contains(props, "program specified maximum size: 360 by 76")) << props;  // not resizable
  EXPECT_EQ(command_output("xprop -id " + id + " -f _NET_WM_ICON 32i ' $0, $1' _NET_WM_ICON"),
            "_NET_WM_ICON(CARDINAL) 256, 256");
  // The window manager is told never to give it the focus; it takes none.
  EXPECT_TRUE(contains(command_output("xprop -id " + id + " WM_HINTS"), "accepts input or input focus: False"));
  EXPECT_NE(command_output("xdotool getwindowfocus 2>/dev/null"), std::to_string(std::stoul(id, nullptr, 16)));

  // Mapped only once the page has loaded; it paints a moment later.
  fs::path shot = fs::path(ARTEFACTS_DIR) / "pill.png";
  EXPECT_TRUE(eventually([&] {
    command_output("import -window " + id + " " + shot.string());
    return std::stod(command_output("identify -format '%[fx:mean]' " + shot.string())) > 0.3;
  })) << "the pill stays black: " << shot;
  EXPECT_EQ(command_output("identify -format '%w x %h' " + shot.string()), "360 x 76");
}

TEST_F(Desktop, TrayMenuOverDBusAndWhatItsEntriesDo) {
  const fs::path program = installed_copy();
  auto app = start_sorrelvane({}, program);
  std::string tray;
  ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));

  const std::string item_path = ITEM_PATH;
  auto sni = [&](const char* name) {
    auto value = property(tray, item_path, "org.kde.StatusNotifierItem", name);
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : "";
  };
  EXPECT_EQ(sni("Id"), "com.sorrelvane.desktop");
  EXPECT_EQ(sni("Title"), "Sorrelvane — hold Alt+Space to dictate");
  EXPECT_EQ(sni("Status"), "Active");
  EXPECT_EQ(sni("IconName"), "sorrelvane-tray");
  const fs::path icons = sni("IconThemePath");
  for (const char* name : {"sorrelvane-tray", "sorrelvane-tray-recording", "sorrelvane-tray-symbolic",
                           "sorrelvane-tray-recording-symbolic"}) {
    EXPECT_TRUE(fs::exists(icons / (std::string(name) + ".png"))) << name;
    for (const char* size : {"16x16", "22x22", "24x24", "32x32"}) {
      const fs::path icon = icons / "hicolor" / size / "apps" / (std::string(name) + ".png");
      ASSERT_TRUE(fs::exists(icon)) << icon;
      // Drawn to the edges: trimming the clear border leaves the whole
      // square (of the symbolic wave, its whole height).
      int width = 0, height = 0, n = std::stoi(size);
      std::sscanf(command_output("convert " + icon.string() + " -format '%@' info:").c_str(), "%dx%d", &width, &height);
      EXPECT_EQ(height, n) << icon;
      if (!contains(name, "tray-symbolic")) {
        EXPECT_EQ(width, n) << icon;
      }
    }
  }
  // The application icon is the tray icon's look: at 16 px the two differ in
  // at most a few pixels of their rounded corners.
  const fs::path app_icon = home_.path() / "app-icon-16.png";
  command_output("rsvg-convert -w 16 -h 16 -o " + app_icon.string() + " " + APP_ICON_SVG);
  const std::string differing =
      command_output("compare -metric AE -fuzz 20% " + app_icon.string() + " " +
                     (icons / "hicolor/16x16/apps/sorrelvane-tray.png").string() + " null: 2>&1");
  EXPECT_LE(std::atoi(differing.c_str()), 8) << differing;

  auto menu = menu_of(tray);
  ASSERT_EQ(menu.size(), 11u);
  EXPECT_EQ(menu[0].label, "Hide Pill");
  EXPECT_EQ(menu[1].label, "Recent");
  EXPECT_EQ(menu[2].label, "Open Web App");
  EXPECT_EQ(menu[3].label, "Start at Login");
  EXPECT_EQ(menu[3].toggle_type, "checkmark");
  EXPECT_EQ(menu[3].toggle_state, 0);
  EXPECT_EQ(menu[4].label, "Hot Key");
  EXPECT_EQ(menu[5].label, "Mode");
  EXPECT_EQ(menu[6].label, "Microphone");
  EXPECT_EQ(menu[7].label, "Cleanup");
  EXPECT_EQ(menu[8].type, "separator");
  EXPECT_EQ(menu[9].label, "Preferences…");
  EXPECT_EQ(menu[10].label, "Quit Sorrelvane");

  // Start at Login: writes the entry for this very executable, then removes it.
  click_entry(tray, "Start at Login");
  ASSERT_TRUE(eventually([&] { return fs::exists(autostart_entry()); }));
  const std::string entry = read_text_file(autostart_entry());
  EXPECT_TRUE(contains(entry, "Exec=\"" + program.string() + "\"\n")) << entry;
  EXPECT_TRUE(contains(entry, "Icon=com.sorrelvane.desktop\n")) << entry;
  EXPECT_TRUE(eventually([&] { return menu_of(tray)[3].toggle_state == 1; }));
  click_entry(tray, "Start at Login");
  EXPECT_TRUE(eventually([&] { return !fs::exists(autostart_entry()); }));

  // Show / Hide Pill, twice; the entry says what it will do. The menu is
  // rebuilt each time, so its ids are read afresh.
  // Looked up afresh each time: what counts is the pill the user sees.
  auto pill_state = [] { return window_info(pill_window_id()); };
  click_entry(tray, "Hide Pill");
  EXPECT_TRUE(eventually([&] { return contains(pill_state(), "IsUnMapped"); }));
  EXPECT_TRUE(eventually([&] { return menu_of(tray)[0].label == "Show Pill"; }));
  click_entry(tray, "Show Pill");
  EXPECT_TRUE(eventually([&] { return contains(pill_state(), "IsViewable"); }));
  EXPECT_TRUE(eventually([&] { return menu_of(tray)[0].label == "Hide Pill"; }));

  // Holding the hot key opens the microphone: the icon says so until the
  // dictation ends (here, too short).
  command_output("xdotool keydown alt+space");
  EXPECT_TRUE(eventually([&] { return sni("IconName") == "sorrelvane-tray-recording"; }));
  command_output("xdotool keyup space keyup alt");
  EXPECT_TRUE(eventually([&] { return sni("IconName") == "sorrelvane-tray"; }));

  // Open Web App: the service SORRELVANE_API names does not answer, so the
  // settings window shows instead, after one line.
  click_entry(tray, "Open Web App");
  EXPECT_TRUE(eventually([&] { return contains(window_info(window_id_named(SETTINGS_TITLE)), "IsViewable"); }));
  EXPECT_TRUE(contains(app->errors(), "sorrelvane: cleanup service at http://127.0.0.1:9 does not answer: "))
      << app->errors();
  EXPECT_FALSE(fs::exists(opened_));

  // Quit: the menu call is answered, then the process ends with status 0.
  click_entry(tray, "Quit Sorrelvane");
  auto status = app->wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// An entry pointing into a build folder would break once it is cleaned.
TEST_F(Desktop, StartAtLoginFromTheBuildFolderSaysSoAndWritesNothing) {
  auto app = start_sorrelvane();
  std::string tray;
  ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));
  click_entry(tray, "Start at Login");
  EXPECT_TRUE(eventually([&] {
    return contains(app->errors(), "sorrelvane: login item: " + fs::canonical(SORRELVANE_BIN).string() +
                                       " runs from a build folder; install Sorrelvane to start it at login\n");
  })) << app->errors();
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_TRUE(eventually([&] { return menu_of(tray)[3].toggle_state == 0; }));  // the mark follows the truth
}

TEST_F(Desktop, StartAtLoginStartsCheckedWhenEnabledAndThenDisables) {
  fs::create_directories(autostart_entry().parent_path());
  std::ofstream(autostart_entry()) << "[Desktop Entry]\n";
  auto app = start_sorrelvane();
  std::string tray;
  ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));
  auto menu = menu_of(tray);
  ASSERT_EQ(menu.size(), 11u);
  EXPECT_EQ(menu[3].toggle_state, 1);
  click_entry(tray, "Start at Login");
  EXPECT_TRUE(eventually([&] { return !fs::exists(autostart_entry()); }));
}

TEST_F(Desktop, PageReachesToneCommandsAndEventsFromAWorkerThread) {
  write_text_file(home_.path() / ".config/sorrelvane/config.json", R"({"tone":"formal","x":1})");
  auto probe = launch({PROBE_BIN, "bridge"});
  ASSERT_TRUE(eventually([&] { return contains(probe->output(), "location"); })) << probe->output() << probe->errors();

  std::vector<nlohmann::json> lines;
  std::istringstream output(probe->output());
  for (std::string line; std::getline(output, line);) lines.push_back(nlohmann::json::parse(line));
  auto answer = [](const char* command, nlohmann::json args, nlohmann::json answer) {
    return nlohmann::json{{"command", command}, {"args", args}, {"answer", answer}};
  };
  auto rejected = nlohmann::json{{"error", "invalid args `tone` for command `set_tone`: expected a string"}};
  std::vector<nlohmann::json> expected{
      answer("get_tone", nullptr, {{"ok", "formal"}}),
      answer("set_tone", {{"tone", "code"}}, {{"ok", nullptr}}),
      answer("get_tone", nullptr, {{"ok", "code"}}),
      answer("set_tone", nlohmann::json::object(), rejected),
      answer("set_tone", {{"tone", 5}}, rejected),
      answer("set_tone", nullptr, rejected),
      answer("get_tone", nullptr, {{"ok", "code"}}),
      answer("launch_missiles", nlohmann::json::object(), {{"error", "command launch_missiles not found"}}),
      answer("set_tone", "65 characters",
             {{"error", "invalid args `tone` for command `set_tone`: longer than 64 characters"}}),
      answer("set_tone", "lone surrogate", {{"error", "invalid text in the call: lone UTF-16 surrogate"}}),
      answer("set_tone", "lone surrogate key", {{"error", "invalid text in the call: lone UTF-16 surrogate"}}),
      answer("set_tone", "big integer", {{"error", "TypeError: JSON.stringify cannot serialize BigInt."}}),
      answer("get_tone", nullptr, {{"ok", "code"}}),
      "ready",
      {{"event", {{"event", "sv-state"}, {"payload", "recording"}}}},
      {{"event", {{"event", "sv-note"}, {"payload", "Too short — hold while you speak."}}}},
      {{"event", {{"event", "sv-result"}, {"payload", "“naïve” </script> \u2028 \\ '"}}}},
      {{"location", "sorrelvane://app/index.html"}},  // the view never leaves the app's origin
  };
  EXPECT_EQ(lines, expected);
  // Keys it does not know are kept; the file is written in the background.
  const auto config = home_.path() / ".config/sorrelvane/config.json";
  EXPECT_TRUE(eventually([&] { return read_text_file(config) == R"({"tone":"code","x":1})"; }))
      << read_text_file(config);
}

// ---- Microphone submenu --------------------------------------------------------

// A pipe source with a description, loaded for one test.
class Microphone {
 public:
  Microphone(const std::string& name, const std::string& description) {
    module_ = command_output("pactl load-module module-pipe-source source_name=" + name + " file=" +
                             (folder_.path() / "fifo").string() +
                             " format=s16le rate=16000 channels=1 source_properties=device.description=" +
                             description);
    module_.erase(module_.find_last_not_of('\n') + 1);
  }
  ~Microphone() { unload(); }
  void unload() {
    if (!module_.empty()) command_output("pactl unload-module " + module_);
    module_.clear();
  }

 private:
  TempDir folder_{"sorrelvane-mic-"};
  std::string module_;
};

std::vector<std::pair<std::string, int>> radio_items(const std::vector<MenuItem>& items) {
  std::vector<std::pair<std::string, int>> radios;
  for (const auto& item : items) {
    EXPECT_EQ(item.toggle_type, "radio") << item.label;
    radios.emplace_back(item.label, item.toggle_state);
  }
  return radios;
}

// The desktop's null sink gives a monitor source, which is no microphone.
TEST_F(Desktop, MicrophoneSubmenuFollowsTheSourcesAndSavesTheChoice) {
  using Radios = std::vector<std::pair<std::string, int>>;
  Microphone desk("sv_desk_mic", "Desk");
  auto headset = std::make_unique<Microphone>("sv_headset_mic", "Headset");
  write_text_file(home_.path() / ".config/sorrelvane/config.json", R"({"tone":"notes"})");
  auto app = start_sorrelvane();
  std::string tray;
  ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));
  auto radios = [&] { return radio_items(submenu_of(tray, "Microphone")); };
  // Other tests' sources may come and go: only these three are looked at.
  auto ours = [&] {
    Radios mine;
    for (auto& radio : radios()) {
      if (radio.first.starts_with("Default") || radio.first == "Desk" || radio.first == "Headset")
        mine.push_back(radio);
    }
    return mine;
  };
  // "Default" names the device the server's default is, and follows it.
  command_output("pactl set-default-source sv_desk_mic");
  ASSERT_TRUE(eventually([&] { return ours() == Radios{{"Default (Desk)", 1}, {"Desk", 0}, {"Headset", 0}}; }))
      << testing::PrintToString(radios());
  command_output("pactl set-default-source sv_headset_mic");
  ASSERT_TRUE(eventually([&] { return ours() == Radios{{"Default (Headset)", 1}, {"Desk", 0}, {"Headset", 0}}; }))
      << testing::PrintToString(radios());
  for (auto& radio : radios()) EXPECT_EQ(radio.first.find("Monitor"), std::string::npos) << radio.first;

  // Choosing the headset: marked, and saved beside the tone.
  click_entry(tray, "Headset", submenu_of(tray, "Microphone"));
  EXPECT_TRUE(eventually([&] { return ours() == Radios{{"Default (Headset)", 0}, {"Desk", 0}, {"Headset", 1}}; }))
      << testing::PrintToString(radios());
  const auto config = home_.path() / ".config/sorrelvane/config.json";
  EXPECT_TRUE(eventually([&] {
    return read_text_file(config) == R"({"microphone":"sv_headset_mic","tone":"notes"})";
  })) << read_text_file(config);

  // Unplugged: it leaves the menu, and the default device is what records.
  command_output("pactl set-default-source sv_desk_mic");
  headset.reset();
  EXPECT_TRUE(eventually([&] { return ours() == Radios{{"Default (Desk)", 1}, {"Desk", 0}}; }))
      << testing::PrintToString(radios());
}

// ---- Cleanup settings -----------------------------------------------------------

// With the built-in cleanup there is no service page: Open Web App shows the
// settings window, which takes the focus; its choice is saved and the tray
// follows.
TEST_F(Desktop, OpenWebAppShowsTheCleanupSettingsWhichSaveTheChoice) {
  api_.reset();
  auto app = start_sorrelvane();
  std::string tray;
  ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));
  // The submenu opens with where the text is cleaned, then the choices.
  auto place = [&] { return submenu_of(tray, "Cleanup").at(0).label; };
  auto radios = [&] {
    auto items = submenu_of(tray, "Cleanup");
    return radio_items({items.begin() + 1, items.end()});
  };
  using Radios = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(place(), "Cleanup: on this machine");
  EXPECT_EQ(radios(), (Radios{{"Built-in (on this machine)", 1}, {"Service (the local service)", 0},
                              {"Off — paste as heard", 0}}));
  EXPECT_TRUE(contains(window_info(window_id_named(SETTINGS_TITLE)), "IsUnMapped")) << "hidden until asked for";
  EXPECT_FALSE(contains(app->errors(), "page loaded: settings")) << "no page until then";

  click_entry(tray, "Open Web App");
  std::string id;
  ASSERT_TRUE(eventually([&] {
    id = window_id_named(SETTINGS_TITLE);
    return !id.empty() && contains(window_info(id), "IsViewable") && contains(app->errors(), "page loaded: settings");
  })) << app->errors();
  EXPECT_TRUE(eventually([&] { return has_focus(id); })) << command_output("xdotool getwindowfocus");
  EXPECT_FALSE(fs::exists(opened_));

  // The choice in use has the focus: down twice to "Off", then Save.
  command_output("xdotool key --delay 100 Down Down Tab Return");
  const auto config = home_.path() / ".config/sorrelvane/config.json";
  EXPECT_TRUE(eventually([&] { return read_text_file(config) == R"({"cleanup":"off","cleanup_url":""})"; }))
      << read_text_file(config);
  EXPECT_TRUE(eventually([&] {
    return radios() == Radios{{"Built-in (on this machine)", 0}, {"Service (the local service)", 0},
                              {"Off — paste as heard", 1}};
  })) << testing::PrintToString(radios());
  EXPECT_EQ(place(), "Cleanup: off");
}

TEST_F(Desktop, ATakenHotKeyStillStartsAndSaysWhatToDo) {
  auto probe = launch({PROBE_BIN, "refuse-hotkey"});
  ASSERT_TRUE(eventually([&] { return contains(probe->errors(), "page loaded") && contains(probe->errors(), "started"); }))
      << probe->errors();
  EXPECT_TRUE(contains(probe->errors(), "sorrelvane: hot key: Alt+Space is already registered by another application; "
                                        "choose another in the tray's Hot Key menu\n"));
  EXPECT_TRUE(eventually([&] {
    return contains(probe->errors(), R"(event sv-note "Alt+Space is taken — pick another in the tray's Hot Key menu.")");
  })) << probe->errors();
  EXPECT_FALSE(contains(probe->errors(), "error while running"));
}

TEST_F(Desktop, AHotKeyGivenForOneRunIsUsedNotSaved) {
  const fs::path config = home_.path() / ".config/sorrelvane/config.json";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << R"({"hotkey":"Super+Space"})";
  for (auto [given, title, complaint] :
       {std::tuple{"F9", "Sorrelvane — hold F9 to dictate", ""},
        {"Hyper+Q", "Sorrelvane — hold Super+Space to dictate",
         "sorrelvane: hot key: cannot use \"Hyper+Q\": unknown modifier \"Hyper\" (--hotkey); using the next "
         "choice\n"}}) {
    auto app = start_sorrelvane({"--hotkey", given});
    std::string tray;
    ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));
    auto value = property(tray, ITEM_PATH, "org.kde.StatusNotifierItem", "Title");
    ASSERT_TRUE(value);
    EXPECT_EQ(g_variant_get_string(value.get(), nullptr), std::string(title));
    EXPECT_EQ(contains(app->errors(), "(--hotkey)"), *complaint != '\0') << app->errors();
    EXPECT_TRUE(contains(app->errors(), complaint)) << app->errors();
    EXPECT_EQ(read_text_file(config), R"({"hotkey":"Super+Space"})");
  }
}

// As bars that draw no menu ask for it (swaybar), and as any host's left
// click does: the menu opens at the place given, the pill hides and shows.
TEST_F(Desktop, AHostsClicksOpenTheMenuAndShowOrHideThePill) {
  auto app = start_sorrelvane();
  std::string tray;
  ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));
  call(tray, ITEM_PATH, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 900, 300));
  EXPECT_TRUE(eventually([&] { return contains(app->errors(), "tray menu shown"); })) << app->errors();
  const std::string menu = command_output("xdotool search --onlyvisible --name '' getwindowgeometry %@ 2>/dev/null");
  EXPECT_TRUE(contains(menu, "Position: 900,300")) << menu;

  for (const char* state : {"IsUnMapped", "IsViewable"}) {
    call(tray, ITEM_PATH, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_TRUE(eventually([&] { return contains(window_info(pill_window_id()), state); })) << state;
  }
  EXPECT_FALSE(contains(app->errors(), "Gtk-")) << app->errors();
}

TEST_F(Desktop, ASecondStartShowsTheFirstOnesPillAndEnds) {
  auto app = start_sorrelvane();
  std::string tray;
  ASSERT_TRUE(eventually([&] { return !(tray = registered_tray_of(app->pid())).empty(); }));
  click(tray, menu_of(tray)[0].id);  // hides the pill
  ASSERT_TRUE(eventually([&] { return contains(window_info(pill_window_id()), "IsUnMapped"); }));

  auto second = launch({SORRELVANE_BIN}, "second");
  auto status = second->wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(second->output(), "Sorrelvane is already running\n");
  EXPECT_FALSE(contains(second->errors(), "taken")) << second->errors();
  EXPECT_TRUE(eventually([&] { return contains(window_info(pill_window_id()), "IsViewable"); }));
  EXPECT_FALSE(app->wait_for_exit(std::chrono::milliseconds(100)));  // the first one runs on
}

}  // namespace
}  // namespace sorrelvane
