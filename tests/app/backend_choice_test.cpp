#include "app/backend_choice.h"

#include <gtest/gtest.h>

namespace sorrelvane {
namespace {

struct ChoiceCase {
  const char* name;
  platform::SessionOffers offers;
  bool layer_surface_built;
  const char* trace;
  bool usable;
  const char* missing_mentions;  // "" when nothing is missing
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, FollowsTheSession) {
  const auto& c = GetParam();
  auto choice = choose_backends(c.offers, c.layer_surface_built);
  EXPECT_EQ(backend_trace(choice), c.trace);
  EXPECT_EQ(choice.usable, c.usable);
  EXPECT_EQ(choice.x11_hot_key, std::string(c.trace).find("x11 hot key") != std::string::npos);
  if (*c.missing_mentions)
    EXPECT_NE(choice.missing.find(c.missing_mentions), std::string::npos) << choice.missing;
  else
    EXPECT_EQ(choice.missing, "");
}

const std::vector<std::string> PASTE_GLOBALS{"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                             "zwlr_data_control_manager_v1"};
const std::vector<std::string> SWAY_GLOBALS{"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                            "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"};
constexpr const char* BIND = "bind `sorrelvane press` and `sorrelvane release`";

INSTANTIATE_TEST_SUITE_P(
    Sessions, Choice,
    testing::Values(
        ChoiceCase{"X11", {.x11 = true, .wayland = false, .wayland_globals = {}}, true,
                   "backends: key x11 hot key, paste x11, pill x11 window", true, ""},
        ChoiceCase{"WlrootsWithXWayland",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS},
                   true,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard, "
                   "pill wayland layer shell",
                   true,
                   BIND},
        ChoiceCase{"WlrootsAlone",
                   {.x11 = false, .wayland = true, .wayland_globals = SWAY_GLOBALS},
                   true,
                   "backends: key sorrelvane press/release, paste wayland virtual keyboard, pill wayland layer shell",
                   true,
                   BIND},
        ChoiceCase{"NoLayerShell",
                   {.x11 = true, .wayland = true, .wayland_globals = PASTE_GLOBALS},
                   true,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard, "
                   "pill x11 window",
                   true,
                   BIND},
        ChoiceCase{"BuiltWithoutLayerShell",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS},
                   false,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard, "
                   "pill x11 window",
                   true,
                   BIND},
        ChoiceCase{"NoVirtualKeyboard",
                   {.x11 = true, .wayland = true,
                    .wayland_globals = {"wl_seat", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"}},
                   true,
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste x11, pill x11 window",
                   true,
                   "pasted into X11 windows only"},
        ChoiceCase{"WaylandAloneWithoutLayerShell",
                   {.x11 = false, .wayland = true, .wayland_globals = PASTE_GLOBALS},
                   true,
                   "backends: key sorrelvane press/release, paste none, pill x11 window",
                   false,
                   "install xwayland"},
        ChoiceCase{"WaylandAloneBuiltWithoutLayerShell",
                   {.x11 = false, .wayland = true, .wayland_globals = SWAY_GLOBALS},
                   false,
                   "backends: key sorrelvane press/release, paste none, pill x11 window",
                   false,
                   "install xwayland"},
        ChoiceCase{"NoDisplay", {}, true, "backends: key none, paste none, pill x11 window", false, "no display"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
