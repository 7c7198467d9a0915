#include "app/backend_choice.h"

#include <gtest/gtest.h>

namespace sorrelvane {
namespace {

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
  if (*c.missing_mentions)
    EXPECT_NE(choice.missing.find(c.missing_mentions), std::string::npos) << choice.missing;
  else
    EXPECT_EQ(choice.missing, "");
}

const std::vector<std::string> SWAY_GLOBALS{"wl_seat", "zwp_virtual_keyboard_manager_v1",
                                            "zwlr_data_control_manager_v1"};

INSTANTIATE_TEST_SUITE_P(
    Sessions, Choice,
    testing::Values(
        ChoiceCase{"X11", {.x11 = true, .wayland = false, .wayland_globals = {}}, "backends: key x11 hot key, paste x11", true, ""},
        ChoiceCase{"WlrootsWithXWayland",
                   {.x11 = true, .wayland = true, .wayland_globals = SWAY_GLOBALS},
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste wayland virtual keyboard",
                   true,
                   "bind `sorrelvane press` and `sorrelvane release`"},
        ChoiceCase{"NoVirtualKeyboard",
                   {.x11 = true, .wayland = true, .wayland_globals = {"wl_seat", "zwlr_data_control_manager_v1"}},
                   "backends: key x11 hot key (X11 windows), sorrelvane press/release, paste x11",
                   true,
                   "pasted into X11 windows only"},
        ChoiceCase{"WaylandAlone",
                   {.x11 = false, .wayland = true, .wayland_globals = SWAY_GLOBALS},
                   "backends: key sorrelvane press/release, paste none",
                   false,
                   "install xwayland"},
        ChoiceCase{"NoDisplay", {}, "backends: key none, paste none", false, "no display"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
