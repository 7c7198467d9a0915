// The DesktopBackend each route of a BackendChoice makes: the key events a
// paste presses the shortcut with (none where the text is only left on the
// clipboard), and the pill's surface as chosen.
#include "app/desktop_backend.h"

#include <gtest/gtest.h>

#include "platform/portal/backend.h"
#include "platform/wayland/backend.h"
#include "platform/x11/backend.h"

namespace sorrelvane {
namespace {

using OpenKeyEvents = Result<std::unique_ptr<platform::KeyEvents>> (*)();

struct DesktopCase {
  const char* name;
  PasteRoute paste_route;
  platform::PillSurface pill;
  OpenKeyEvents key_events;  // nullptr: no key events
};

class Desktop : public testing::TestWithParam<DesktopCase> {};

TEST_P(Desktop, PastesWithTheRoutesKeyEventsAndShowsTheChosenPill) {
  const DesktopCase& c = GetParam();
  BackendChoice choice;
  choice.paste_route = c.paste_route;
  choice.pill = c.pill;
  const auto desktop = make_desktop_backend(choice);

  const platform::KeyEventsFactory key_events = desktop->key_events();
  if (c.key_events) {
    const OpenKeyEvents* opens = key_events.target<OpenKeyEvents>();
    ASSERT_NE(opens, nullptr);
    EXPECT_EQ(*opens, c.key_events);
  } else {
    EXPECT_FALSE(key_events);
  }
  EXPECT_EQ(desktop->pill_surface(), c.pill);
}

using platform::PillSurface;

INSTANTIATE_TEST_SUITE_P(
    Routes, Desktop,
    testing::Values(DesktopCase{"X11", PasteRoute::X11, PillSurface::X11Window, x11::open_key_events},
                    DesktopCase{"Wlroots", PasteRoute::Wayland, PillSurface::WaylandLayer, wayland::open_key_events},
                    DesktopCase{"WlrootsThroughXWayland", PasteRoute::Wayland, PillSurface::X11Window,
                                wayland::open_key_events},
                    DesktopCase{"Portal", PasteRoute::Portal, PillSurface::WaylandLayer, portal::open_key_events},
                    DesktopCase{"Keyless", PasteRoute::None, PillSurface::X11Window, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// GNOME sets the text through its Clipboard portal only where the user let
// the paste's session have the clipboard; otherwise on XWayland's, which
// mutter hands to Wayland windows, for the portal's Ctrl+V or the user.
TEST(GnomeClipboardRoute, IsThePortalOnlyWhereTheSessionHasTheClipboard) {
  using portal::RemoteDesktopGrant;
  const std::pair<RemoteDesktopGrant, PortalClipboardRoute> cases[] = {
      {RemoteDesktopGrant::KeyboardAndClipboard, PortalClipboardRoute::Portal},
      {RemoteDesktopGrant::Keyboard, PortalClipboardRoute::XWayland},
      {RemoteDesktopGrant::Nothing, PortalClipboardRoute::XWayland},
  };
  for (auto [grant, route] : cases) EXPECT_EQ(portal_clipboard_route(grant), route) << static_cast<int>(grant);
}

// Without an X server or the shortcuts portal the key arrives through the
// verbs: binding a chord asks nothing of the window system and never fails.
TEST(DesktopWithoutHotkey, KeepsAnyChord) {
  BackendChoice choice;
  choice.hotkey_route = HotkeyRoute::None;
  choice.paste_route = PasteRoute::None;
  const auto desktop = make_desktop_backend(choice);
  auto hotkey = desktop->open_hotkey();
  ASSERT_TRUE(hotkey) << hotkey.error().message;
  EXPECT_TRUE(hotkey.value()->register_chord(platform::Chord{platform::Alt, "space"}, [](platform::KeyState) {}));
}

}  // namespace
}  // namespace sorrelvane
