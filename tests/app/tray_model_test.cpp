// The tray's model: what the menu and the title read for a given state.
#include "app/tray_model.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorrelvane {
namespace {

using platform::MenuEntry;

// One line per entry: its mark ("-" an item, "[x]"/"[ ]" a check, "(*)"/"( )"
// a radio, ">" a submenu), label, id and "(disabled)" when it cannot be chosen.
std::string entry_line(const MenuEntry& entry) {
  // Built up in order (mark, label, id, disabled note), so one string comparison covers the four.
  // An item or submenu that carries a checked flag reads the same as one without, since the flag
  // is looked at for checks and radios alone.
  std::string mark;
  switch (entry.kind) {
    case MenuEntry::Kind::Item: mark = "-"; break;
    case MenuEntry::Kind::Check: mark = entry.checked ? "[x]" : "[ ]"; break;
    case MenuEntry::Kind::Radio: mark = entry.checked ? "(*)" : "( )"; break;
    case MenuEntry::Kind::Submenu: mark = ">"; break;
    // Returns at once, before the label, id and enabled state are appended: a separator reads as
    // three dashes whatever else it holds.
    case MenuEntry::Kind::Separator: return "---";
  }
  std::string line = mark + " " + entry.label;
  // An entry without an id gets no "#" at all, which is how the submenu lines such as "> Recent"
  // are expected. "Default #microphone:" is different: its id is "microphone:", with nothing after
  // the colon, and not an empty string.
  if (!entry.id.empty()) line += " #" + entry.id;
  if (!entry.enabled) line += " (disabled)";
  return line;
}

// The top level, or the submenu with that label.
std::vector<std::string> lines(const TrayModel& model, const std::string& submenu) {
  // The top level is also the fallback: a label that matches no submenu leaves this pointer as it
  // is, so a misspelt name in a case shows up as the whole top menu in the failure. The pointer
  // refers into the model, which has to outlive the loop below.
  const std::vector<MenuEntry>* entries = &model.menu;
  // Looks one level deep and does not stop at a match, so of two submenus with the same label the
  // later one would be read.
  for (const auto& entry : model.menu)
    if (entry.kind == MenuEntry::Kind::Submenu && entry.label == submenu) entries = &entry.children;
  std::vector<std::string> out;
  // Keeps the menu's order, so the comparison in the test fails on a swapped pair as well as on a
  // wrong label.
  for (const auto& entry : *entries) out.push_back(entry_line(entry));
  return out;
}

// A fresh start: pill shown, nothing dictated, Alt+Space bound, the default
// microphone, the built-in cleanup.
TrayFacts fresh_start() {
  // Fields not set here keep the defaults of TrayFacts, and the expected menus depend on them:
  // "Hide Pill", the unticked login entry and Hold mode all come from there.
  TrayFacts facts;
  // The title names this chord, while the radio mark follows the bound one. With chord "Meta+D"
  // and "Alt+Space" still bound, the title says to hold Meta+D, the mark stays on Alt+Space, and
  // Meta+D is added as a seventh, unmarked entry.
  facts.chord = "Alt+Space";
  // An optional value: once a case resets it, no radio is marked and the title asks for a hot key,
  // even though the chord is still set.
  facts.bound = "Alt+Space";
  return facts;
}

struct ModelCase {
  const char* name;
  // Edits the facts of a fresh start in place, so a case states just what differs from it.
  std::function<void(TrayFacts&)> state;
  std::string submenu;  // "": the top level
  std::vector<std::string> menu;
  // Last, with a default, so a case may leave it out. The title is compared even then, which
  // proves that a change of microphone or cleanup does not alter it.
  std::string title = "Sorrelvane — hold Alt+Space to dictate";
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModelCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

class TrayModelOf : public testing::TestWithParam<ModelCase> {};

TEST_P(TrayModelOf, ReadsAsTheStateIs) {
  // Built anew for each case, so one case's edits cannot reach the next.
  TrayFacts facts = fresh_start();
  GetParam().state(facts);
  const TrayModel model = tray_model(facts);
  EXPECT_EQ(lines(model, GetParam().submenu), GetParam().menu);
  EXPECT_EQ(model.title, GetParam().title);
}

const auto nothing = [](TrayFacts&) {};
// The bound Alt+Space carries the mark. Cases that add a chord reuse these lines by index, 0 to 5,
// so a new preset must be added there too.
const std::vector<std::string> FRESH_HOTKEYS = {
    "(*) Alt+Space #hotkey:Alt+Space",   "( ) Ctrl+Alt+Space #hotkey:Ctrl+Alt+Space",
    "( ) Super+Space #hotkey:Super+Space", "( ) Ctrl+Shift+Space #hotkey:Ctrl+Shift+Space",
    "( ) F9 #hotkey:F9",                 "( ) Pause #hotkey:Pause"};

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    States, TrayModelOf,
    testing::Values(
        ModelCase{"FreshStart", nothing, "",
                  {"- Hide Pill #pill", "> Recent", "- Open Web App #web", "[ ] Start at Login #login", "> Hot Key",
                   "> Mode", "> Microphone", "> Cleanup", "---", "- Preferences… #preferences", "- Quit Sorrelvane #quit"}},
        ModelCase{"PillHiddenAndStartingAtLogin",
                  [](TrayFacts& f) {
                    // The entry names what choosing it will do, so a hidden pill reads "Show
                    // Pill"; the id stays "pill" in both states.
                    f.pill_shown = false;
                    f.starts_at_login = true;
                  },
                  "",
                  {"- Show Pill #pill", "> Recent", "- Open Web App #web", "[x] Start at Login #login", "> Hot Key",
                   "> Mode", "> Microphone", "> Cleanup", "---", "- Preferences… #preferences", "- Quit Sorrelvane #quit"}},
        ModelCase{"RecordingKeptAfterAFailure", [](TrayFacts& f) { f.recording_kept = true; }, "",
                  {"- Hide Pill #pill", "> Recent", "- Paste last recording #paste-kept", "- Open Web App #web",
                   "[ ] Start at Login #login", "> Hot Key", "> Mode", "> Microphone", "> Cleanup", "---",
                   "- Preferences… #preferences", "- Quit Sorrelvane #quit"}},
        ModelCase{"NothingDictated", nothing, "Recent", {"- Nothing dictated yet #recent-none (disabled)"}},
        ModelCase{"RecentNewestFirst",
                  [](TrayFacts& f) {
                    f.recent = {"Tabs\tand a line\nbreak, well over forty characters long", "ok",
                                "Best regards\r\n\r\nWe should", "notes window. \n the report"};
                  },
                  "Recent",
                  {"- Tabs and a line \u23CE break, well over forty\u2026 #recent-0", "- ok #recent-1",
                   "- Best regards \u23CE We should #recent-2", "- notes window. \u23CE the report #recent-3"}},
        ModelCase{"ChordBound", nothing, "Hot Key", FRESH_HOTKEYS},
        ModelCase{"NoChordBound", [](TrayFacts& f) { f.bound.reset(); }, "Hot Key",
                  {"( ) Alt+Space #hotkey:Alt+Space", "( ) Ctrl+Alt+Space #hotkey:Ctrl+Alt+Space",
                   "( ) Super+Space #hotkey:Super+Space", "( ) Ctrl+Shift+Space #hotkey:Ctrl+Shift+Space",
                   "( ) F9 #hotkey:F9", "( ) Pause #hotkey:Pause"},
                  "Sorrelvane — no hot key, choose one in the Hot Key menu"},
        ModelCase{"TheDesktopNamesAnotherTrigger", [](TrayFacts& f) { f.chord = "Meta+D"; }, "Hot Key",
                  {FRESH_HOTKEYS[0], FRESH_HOTKEYS[1], FRESH_HOTKEYS[2], FRESH_HOTKEYS[3], FRESH_HOTKEYS[4],
                   FRESH_HOTKEYS[5], "( ) Meta+D #hotkey:Meta+D"},
                  "Sorrelvane — hold Meta+D to dictate"},
        ModelCase{"CompositorKeyNotYetHeard", [](TrayFacts& f) { f.compositor_key_heard = false; }, "Hot Key",
                  FRESH_HOTKEYS,
                  "Sorrelvane — no key yet, bind `sorrelvane press`/`release` in your compositor"},
        ModelCase{"CompositorKeyHeard", [](TrayFacts& f) { f.compositor_key_heard = true; }, "Hot Key", FRESH_HOTKEYS,
                  "Sorrelvane — hold your compositor's key to dictate"},
        ModelCase{"ChosenMicrophonePresent",
                  [](TrayFacts& f) {
                    // The first string of each pair goes into the entry's id, the second is the
                    // label shown.
                    f.input_sources = {{"usb", "USB Microphone"}, {"pci", "Built-in Audio"}};
                    f.microphone = "pci";
                  },
                  "Microphone",
                  {"( ) Default #microphone:", "( ) USB Microphone #microphone:usb",
                   "(*) Built-in Audio #microphone:pci"}},
        ModelCase{"ChosenMicrophoneGone",
                  [](TrayFacts& f) {
                    // The chosen "pci" is not among the sources, so the mark falls back to Default
                    // and no entry is made for the absent device.
                    f.input_sources = {{"usb", "USB Microphone"}};
                    f.microphone = "pci";
                  },
                  "Microphone", {"(*) Default #microphone:", "( ) USB Microphone #microphone:usb"}},
        ModelCase{"DefaultNamesItsDevice",
                  [](TrayFacts& f) {
                    f.input_sources = {{"usb", "USB Microphone"}};
                    // Holds the device's label, not its id, and is shown in brackets as it is.
                    f.default_microphone = "USB Microphone";
                  },
                  "Microphone", {"(*) Default (USB Microphone) #microphone:", "( ) USB Microphone #microphone:usb"}},
        ModelCase{"HoldMode", nothing, "Mode", {"(*) Hold #mode:hold", "( ) Toggle #mode:toggle"}},
        ModelCase{"ToggleMode", [](TrayFacts& f) { f.mode = KeyMode::Toggle; }, "Mode",
                  {"( ) Hold #mode:hold", "(*) Toggle #mode:toggle"},
                  "Sorrelvane — press Alt+Space to start, again to stop"},
        ModelCase{"BuiltInCleanup", nothing, "Cleanup",
                  {"- Cleanup: on this machine #cleanup-place (disabled)",
                   "(*) Built-in (on this machine) #cleanup:builtin",
                   "( ) Service (the local service) #cleanup:service", "( ) Off \u2014 paste as heard #cleanup:off"}},
        ModelCase{"RemoteServiceOverridden",
                  [](TrayFacts& f) {
                    f.cleanup = {CleanupMode::Service, "https://team.example", ""};
                    // The override changes the place line, which shows its host without scheme or
                    // port, and adds a last line with the full address. The Service entry still
                    // names the saved host, team.example.
                    f.cleanup_override = "http://127.0.0.1:9";
                  },
                  "Cleanup",
                  {"- Cleanup: service at 127.0.0.1 #cleanup-place (disabled)",
                   "( ) Built-in (on this machine) #cleanup:builtin",
                   "(*) Service (team.example \u2014 text leaves this machine) #cleanup:service",
                   "( ) Off \u2014 paste as heard #cleanup:off",
                   "- SORRELVANE_API overrides this: http://127.0.0.1:9 #cleanup-override (disabled)"}},
        ModelCase{"RemoteService", [](TrayFacts& f) { f.cleanup = {CleanupMode::Service, "https://team.example", ""}; },
                  "Cleanup",
                  {"- Cleanup: service at team.example #cleanup-place (disabled)",
                   "( ) Built-in (on this machine) #cleanup:builtin",
                   "(*) Service (team.example \u2014 text leaves this machine) #cleanup:service",
                   "( ) Off \u2014 paste as heard #cleanup:off"}},
        ModelCase{"LocalService", [](TrayFacts& f) { f.cleanup = {CleanupMode::Service, "", ""}; }, "Cleanup",
                  {"- Cleanup: local service on this machine #cleanup-place (disabled)",
                   "( ) Built-in (on this machine) #cleanup:builtin",
                   "(*) Service (the local service) #cleanup:service", "( ) Off \u2014 paste as heard #cleanup:off"}},
        // Off keeps the text here: SORRELVANE_API does not override it.
        ModelCase{"OffWhateverTheOverride",
                  [](TrayFacts& f) {
                    // The saved address is still shown on the Service entry, so what choosing it
                    // would mean stays visible while cleanup is off.
                    f.cleanup = {CleanupMode::Off, "https://team.example", ""};
                    f.cleanup_override = "http://127.0.0.1:9";
                  },
                  "Cleanup",
                  {"- Cleanup: off #cleanup-place (disabled)", "( ) Built-in (on this machine) #cleanup:builtin",
                   "( ) Service (team.example \u2014 text leaves this machine) #cleanup:service",
                   "(*) Off \u2014 paste as heard #cleanup:off"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
