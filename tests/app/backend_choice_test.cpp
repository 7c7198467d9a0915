/*
 * Describes desktop sessions as plain data and checks which hot key, paste and pill routes
 * choose_backends picks for them, and what advice it gives when something is lacking. A table of
 * sessions goes through one parameterised test that compares the trace line, the usable flag and
 * the missing text. A second test hands such a choice to missing_now, to see what is left of the
 * advice once a press has come by command. The last varies the desktop name alone and reads the
 * note on pasting.
 */
#include "app/backend_choice.h"

#include <gtest/gtest.h>

namespace sorrelvane {
namespace {

struct ChoiceCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold no spaces or
  // hyphens, which GoogleTest refuses.
  const char* name;
  platform::SessionOffers offers;
  bool layer_surface_built;
  const char* trace;
  // Losing the paste route alone does not clear this: ShortcutsPortalOnly pastes nothing and stays
  // usable. It is false where neither X11 nor a built-in layer shell can show the pill.
  bool usable;
  const char* missing_mentions;  // "" when nothing is missing
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, FollowsTheSession) {
  const auto& c = GetParam();
  auto choice = choose_backends(c.offers, c.layer_surface_built);
  EXPECT_EQ(backend_trace(choice), c.trace);
  EXPECT_EQ(choice.usable, c.usable);
  const std::string trace = c.trace;
  // Commands alone, as in WlrootsAlone, count as no hot key route. The comma makes "key global
  // shortcuts portal, ..." match, but "paste remote desktop portal, ..." matches as well, so a row
  // that pastes that way needs a key route too for this check to hold.
  EXPECT_EQ(choice.hotkey_route == HotkeyRoute::None,
            trace.find("x11 hot key") == std::string::npos && trace.find("portal,") == std::string::npos);
  // A filled field is searched for within the advice, so a row may quote just the telling part; an
  // empty one demands no advice at all.
  if (*c.missing_mentions)
    EXPECT_NE(choice.missing.find(c.missing_mentions), std::string::npos) << choice.missing;
  else
    EXPECT_EQ(choice.missing, "");
}

// Enough to paste through the virtual keyboard when X11 is there to show the pill; without X11 the
// session is unusable and its paste route becomes none.
const std::vector<std::string> PASTE_GLOBALS{"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                             "zwlr_data_control_manager_v1"};
const std::vector<std::string> SWAY_GLOBALS{"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                            "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"};
// Without a virtual keyboard, pasting depends on the RemoteDesktop portal. When that is missing
// too, the pill goes to an X11 window although the layer shell is offered.
const std::vector<std::string> KWIN_GLOBALS{"wl_seat", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"};
const std::vector<std::string> KDE_PORTALS{"GlobalShortcuts", "RemoteDesktop"};
// Looked for in the table's advice and required to be gone after missing_now, so both tests must
// quote the same words.
constexpr const char* BIND = "bind `sorrelvane press` and `sorrelvane release`";

// Rows are best read in pairs: WlrootsWithXWayland and BuiltWithoutLayerShell differ in the flag
// alone, and the pill moves from the layer shell to an X11 window. On Wayland the X11 hot key
// reaches X11 windows alone, hence the commands beside it and the advice to bind them, which the
// GlobalShortcuts portal makes needless. RemoteDesktop pastes with data control or the Clipboard
// portal beside it; with wl_seat alone the paste is none.
INSTANTIATE_TEST_SUITE_P(
    Sessions, Choice,
    testing::Values(
        ChoiceCase{"X11", {.x11 = true, .wayland = false, .wayland_globals = {}, .portals = {}}, true,
                   "backends: key x11 hot key, paste x11, pill x11 window", true, ""},
        ChoiceCase{"WlrootsWithXWayland",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = {}},
                   true,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard, "
                   "pill wayland layer shell",
                   true,
                   BIND},
        ChoiceCase{"WlrootsAlone",
                   {.x11 = false, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = {}},
                   true,
                   "backends: key sorrelvane press/release, paste wayland virtual keyboard, pill wayland layer shell",
                   true,
                   BIND},
        ChoiceCase{"NoLayerShell",
                   {.x11 = true, .wayland = true, .wayland_globals = PASTE_GLOBALS, .portals = {}},
                   true,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard, "
                   "pill x11 window",
                   true,
                   BIND},
        ChoiceCase{"BuiltWithoutLayerShell",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = {}},
                   false,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard, "
                   "pill x11 window",
                   true,
                   BIND},
        ChoiceCase{"KWinWithPortals",
                   {.x11 = true, .wayland = true, .wayland_globals = KWIN_GLOBALS, .portals = KDE_PORTALS},
                   true,
                   "backends: key global shortcuts portal, sorrelvane press/release, paste remote desktop portal, "
                   "pill wayland layer shell",
                   true,
                   ""},
        ChoiceCase{"KWinWithoutXWayland",
                   {.x11 = false, .wayland = true, .wayland_globals = KWIN_GLOBALS, .portals = KDE_PORTALS},
                   true,
                   "backends: key global shortcuts portal, sorrelvane press/release, paste remote desktop portal, "
                   "pill wayland layer shell",
                   true,
                   ""},
        ChoiceCase{"KWinBuiltWithoutLayerShell",
                   {.x11 = true, .wayland = true, .wayland_globals = KWIN_GLOBALS, .portals = KDE_PORTALS},
                   false,
                   "backends: key global shortcuts portal, sorrelvane press/release, paste remote desktop portal, "
                   "pill x11 window",
                   true,
                   ""},
        ChoiceCase{"VirtualKeyboardBeforePortal",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = KDE_PORTALS},
                   true,
                   "backends: key global shortcuts portal, sorrelvane press/release, paste wayland virtual keyboard, "
                   "pill wayland layer shell",
                   true,
                   ""},
        ChoiceCase{"ShortcutsPortalOnly",
                   {.x11 = true, .wayland = true, .wayland_globals = KWIN_GLOBALS, .portals = {"GlobalShortcuts"}},
                   true,
                   "backends: key global shortcuts portal, sorrelvane press/release, paste none, pill x11 window",
                   true,
                   "the text is left on the clipboard"},
        ChoiceCase{"RemoteDesktopWithoutDataControl",
                   {.x11 = true, .wayland = true, .wayland_globals = {"wl_seat"}, .portals = {"RemoteDesktop"}},
                   true,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste none, pill x11 window",
                   true,
                   "bind `sorrelvane press` and `sorrelvane release` to a key in your compositor; this session lets "
                   "no program paste"},
        ChoiceCase{"WaylandAloneWithoutLayerShell",
                   {.x11 = false, .wayland = true, .wayland_globals = PASTE_GLOBALS, .portals = {}},
                   true,
                   "backends: key sorrelvane press/release, paste none, pill x11 window",
                   false,
                   "install xwayland"},
        ChoiceCase{"WaylandAloneBuiltWithoutLayerShell",
                   {.x11 = false, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = {}},
                   false,
                   "backends: key sorrelvane press/release, paste none, pill x11 window",
                   false,
                   "install xwayland"},
        // GNOME 48: no data-control and no layer shell, but the Clipboard portal.
        ChoiceCase{"GnomeWithClipboardPortal",
                   {.x11 = true,
                    .wayland = true,
                    .wayland_globals = {"wl_seat"},
                    .portals = {"GlobalShortcuts", "RemoteDesktop", "Clipboard"}},
                   true,
                   "backends: key global shortcuts portal, sorrelvane press/release, paste remote desktop portal with "
                   "its clipboard, pill x11 window",
                   true,
                   ""},
        ChoiceCase{"NoDisplay", {}, true, "backends: key none, paste none, pill x11 window", false, "no display"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once a press has come through a command a key is bound: the advice to
// bind one goes, whatever else is still missing stays.
TEST(MissingNow, LeavesOutTheBindingAdviceOnceAPressCameThroughACommand) {
  struct Case {
    const char* name;
    platform::SessionOffers offers;
    bool key_bound_in_compositor;
    const char* once_heard;
  };
  // The "no paste" session starts with two pieces of advice, on binding and on pasting, and must
  // keep the second. Sway has just the first, so nothing remains.
  const Case cases[] = {
      {"sway", {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = {}}, true, ""},
      {"no paste",
       {.x11 = true, .wayland = true, .wayland_globals = {"wl_seat"}, .portals = {"RemoteDesktop"}},
       true,
       "this session lets no program paste into Wayland windows"},
      {"KWin", {.x11 = true, .wayland = true, .wayland_globals = KWIN_GLOBALS, .portals = KDE_PORTALS}, false, ""},
      {"X11", {.x11 = true, .wayland = false, .wayland_globals = {}, .portals = {}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackendChoice choice = choose_backends(c.offers, true);
    EXPECT_EQ(choice.key_bound_in_compositor, c.key_bound_in_compositor);
    EXPECT_EQ(missing_now(choice, false), choice.missing);
    const std::string heard = missing_now(choice, true);
    EXPECT_EQ(heard.find(BIND), std::string::npos) << heard;
    // rfind at position 0 tests for a prefix, so no separator may be left over from the removed
    // advice. An empty once_heard matches whatever follows, which is why emptiness is checked
    // separately.
    EXPECT_EQ(heard.rfind(c.once_heard, 0), 0u) << heard;
    EXPECT_EQ(heard.empty(), !*c.once_heard) << heard;
  }
}

struct NoteCase {
  const char* desktop;
  const char* names;  // "" when the note names no package
};

class NoPasteNote : public testing::TestWithParam<NoteCase> {};

// What the note advises is for the desktop in use, never another's package.
TEST_P(NoPasteNote, NamesWhatThisDesktopNeeds) {
  // With neither data control nor a portal there is no way to paste into Wayland windows, so the
  // note appears whatever the desktop.
  platform::SessionOffers offers{.x11 = true, .wayland = true, .wayland_globals = {"wl_seat"}, .portals = {}};
  offers.desktops = {GetParam().desktop};
  const std::string note = choose_backends(offers, true).missing;
  EXPECT_NE(note.find("the text is left on the clipboard"), std::string::npos) << note;
  if (*GetParam().names) {
    EXPECT_NE(note.find(GetParam().names), std::string::npos) << note;
  }
  // The search is case-sensitive and uses the lower-case form found in package names: "kde" would
  // catch xdg-desktop-portal-kde in a note for GNOME or Hyprland.
  const std::string other = std::string(GetParam().desktop) == "KDE" ? "gnome" : "kde";
  EXPECT_EQ(note.find(other), std::string::npos) << note;
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoPasteNote,
                         testing::Values(NoteCase{"KDE", "install xdg-desktop-portal-kde"},
                                         NoteCase{"GNOME", "GNOME pastes from version 48 on"},
                                         NoteCase{"Hyprland", ""}),
                         [](const auto& info) { return std::string(info.param.desktop); });

}  // namespace
}  // namespace sorrelvane
