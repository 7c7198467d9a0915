/*
 * Checks how choose_backends turns the offers of a session into a key source and a paste route. A
 * table of sessions feeds one parameterised test, which compares the trace line, the usable flag
 * and the message about what is missing. Several rows differ by a single offer, so a change in the
 * order of preference shows up under the name of the session it affects.
 */
#include "app/backend_choice.h"

#include <gtest/gtest.h>

namespace sorrelvane {
namespace {

// The name becomes the suffix of the test's name, so it must be unique in the table and made of
// letters and digits.
struct ChoiceCase {
  const char* name;
  platform::SessionOffers offers;
  const char* trace;
  bool usable;
  const char* missing_mentions;  // "" when nothing is missing
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, FollowsTheSession) {
  const auto& c = GetParam();
  auto choice = choose_backends(c.offers);
  EXPECT_EQ(backend_trace(choice), c.trace);
  EXPECT_EQ(choice.usable, c.usable);
  // A non-empty expectation is a fragment that may stand anywhere in the message; an empty one
  // demands an empty message.
  if (*c.missing_mentions)
    EXPECT_NE(choice.missing.find(c.missing_mentions), std::string::npos) << choice.missing;
  else
    EXPECT_EQ(choice.missing, "");
}

// This list has the virtual keyboard and KWIN_GLOBALS does not, which is what moves the paste
// route to the remote desktop portal in KWinWithPortals.
const std::vector<std::string> SWAY_GLOBALS{"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                            "zwlr_data_control_manager_v1"};
const std::vector<std::string> KWIN_GLOBALS{"wl_seat", "zwlr_data_control_manager_v1"};
const std::vector<std::string> KDE_PORTALS{"GlobalShortcuts", "RemoteDesktop"};

// The virtual keyboard wins over the portal when both are offered, and the portal is not used for
// pasting when the data control global is absent. Having no paste route still leaves a session
// usable, as ShortcutsPortalOnly shows, but Wayland without X11 is unusable even with every global
// in SWAY_GLOBALS.
INSTANTIATE_TEST_SUITE_P(
    Sessions, Choice,
    testing::Values(
        ChoiceCase{"X11", {.x11 = true, .wayland = false, .wayland_globals = {}, .portals = {}}, "backends: key x11 hot key, paste x11", true, ""},
        ChoiceCase{"WlrootsWithXWayland",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = {}},
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard",
                   true,
                   "bind `sorrelvane press` and `sorrelvane release`"},
        ChoiceCase{"KWinWithPortals",
                   {.x11 = true, .wayland = true, .wayland_globals = KWIN_GLOBALS, .portals = KDE_PORTALS},
                   "backends: key global shortcuts portal, sorrelvane press/release, paste remote desktop portal",
                   true,
                   ""},
        ChoiceCase{"VirtualKeyboardBeforePortal",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = KDE_PORTALS},
                   "backends: key global shortcuts portal, sorrelvane press/release, paste wayland virtual keyboard",
                   true,
                   ""},
        ChoiceCase{"ShortcutsPortalOnly",
                   {.x11 = true, .wayland = true, .wayland_globals = KWIN_GLOBALS, .portals = {"GlobalShortcuts"}},
                   "backends: key global shortcuts portal, sorrelvane press/release, paste none",
                   true,
                   "the text is left on the clipboard"},
        ChoiceCase{"RemoteDesktopWithoutDataControl",
                   {.x11 = true, .wayland = true, .wayland_globals = {"wl_seat"}, .portals = {"RemoteDesktop"}},
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste none",
                   true,
                   "bind `sorrelvane press` and `sorrelvane release` to a key in your compositor; this session lets "
                   "no program paste"},
        ChoiceCase{"WaylandAlone",
                   {.x11 = false, .wayland = true, .wayland_globals = SWAY_GLOBALS, .portals = {}},
                   "backends: key sorrelvane press/release, paste none",
                   false,
                   "install xwayland"},
        ChoiceCase{"NoDisplay", {}, "backends: key none, paste none", false, "no display"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
