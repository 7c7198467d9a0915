// The session probe on the sway test desktop: Xvfb stands for XWayland, and
// headless sway is the Wayland compositor whose globals decide the backends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/session.h"

namespace sorrelvane {
namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into a string before the change below, as setenv may invalidate the
    // pointer getenv gave. If the variable was not set, old_ stays nullopt, and the destructor
    // then unsets it instead of leaving it empty.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive this
  // object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SessionProbe, SwayOffersWhatTheWaylandBackendUses) {
  auto offers = platform::probe_session();
  EXPECT_TRUE(offers.x11);
  ASSERT_TRUE(offers.wayland);
  for (const char* interface : {"wl_seat", "zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1",
                                "zwlr_layer_shell_v1"})
    EXPECT_TRUE(offers.offers(interface)) << interface;
  // Without a global that must be absent, an offers() that said yes to everything would pass.
  EXPECT_FALSE(offers.offers("org_kde_kwin_fake_input"));
}

struct NoCompositorCase {
  const char* name;
  std::optional<std::string> wayland_display;
};

class NoCompositor : public testing::TestWithParam<NoCompositorCase> {};

TEST_P(NoCompositor, IsNoWaylandSession) {
  // Set before the probe reads the environment, and put back at the end of the test, even a failed
  // one, so later tests see the old value.
  ScopedEnv display("WAYLAND_DISPLAY", GetParam().wayland_display);
  auto offers = platform::probe_session();
  EXPECT_FALSE(offers.wayland);
  EXPECT_TRUE(offers.wayland_globals.empty());
  EXPECT_TRUE(offers.x11);
}

// std::nullopt removes the variable, while "" leaves it present but empty: ScopedEnv takes a
// different branch for each.
INSTANTIATE_TEST_SUITE_P(Cases, NoCompositor,
                         testing::Values(NoCompositorCase{"Unset", std::nullopt}, NoCompositorCase{"Empty", ""},
                                         NoCompositorCase{"NoSocket", "/nonexistent/wayland-9"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
