// A session bus whose configuration admits every user, as some kiosk and
// container set-ups have: a guarded object answers only its own user, an
// unguarded one beside it anyone (which shows that the bus does admit the
// other user). The other user is "nobody", reached through setpriv; the test
// runs as root, and is skipped otherwise.
#include "platform/xdg/bus_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/common/child_process.h"
#include "tests/common/command_output.h"
#include "tests/common/eventually.h"
#include "tests/common/main_loop.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* INTERFACE_XML = R"(<node><interface name="com.example.Probe">
  <method name="Ping"><arg type="s" direction="out"/></method></interface></node>)";
constexpr const char* GUARDED = "/com/example/Guarded";

// Every user may connect, own names and call anything.
std::string permissive_config(const fs::path& socket) {
  return "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
         "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
         "</policy></busconfig>";
}

class BusGuardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { become_ui_thread(); }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to call as another user";
    ::chmod(folder_.path().c_str(), 0755);
    write_text_file(folder_.path() / "bus.conf", permissive_config(socket_));
    {
      // The socket, made by the daemon, must be open to the other user.
      ScopedUmask open_mask(0);
      daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" +
                                                                           (folder_.path() / "bus.conf").string()},
                      std::map<std::string, std::optional<std::string>>{}, folder_.path() / "daemon");
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(socket_); }));
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(bus_);
    info_ = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable VTABLE{on_call, nullptr, nullptr, {}};
    for (const char* path : {GUARDED, "/com/example/Guarded/Menu", "/com/example/Open"})
      g_dbus_connection_register_object(bus_, path, info_->interfaces[0], &VTABLE, &calls_, nullptr, nullptr);
    dbus::refuse_other_users(bus_, address_, GUARDED);
  }

  void TearDown() override {
    if (bus_) g_object_unref(bus_);
    if (info_) g_dbus_node_info_unref(info_);
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    ++*static_cast<int*>(data);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "pong"));
  }

  // dbus-send's output and exit status, as the user given (empty: this one).
  CommandResult call(const std::string& as_user, const std::string& path, bool wait_for_answer = true) {
    const std::string command = (as_user.empty() ? "" : "setpriv --reuid=" + as_user + " --regid=" + as_user +
                                                             " --clear-groups ") +
                                "dbus-send --bus=" + address_ + (wait_for_answer ? " --print-reply" : "") +
                                " --dest=" + g_dbus_connection_get_unique_name(bus_) + " " + path +
                                " com.example.Probe.Ping 2>&1";
    return run_beside_main_loop([&] { return run_command(command); });
  }

  TempDir folder_;
  fs::path socket_ = folder_.path() / "bus";
  std::string address_ = "unix:path=" + socket_.string();
  std::optional<ChildProcess> daemon_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  int calls_ = 0;
};

struct CallCase {
  const char* name;
  const char* user;  // "": the user running the program
  const char* path;
  bool answered;
};
void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class BusGuardCallTest : public BusGuardTest, public testing::WithParamInterface<CallCase> {};

TEST_P(BusGuardCallTest, AnswersOnlyItsOwnUser) {
  const auto& c = GetParam();
  const auto [status, output] = call(c.user, c.path);
  if (c.answered) {
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("pong"), std::string::npos) << output;
    EXPECT_EQ(calls_, 1);
  } else {
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << output;
    EXPECT_EQ(calls_, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BusGuardCallTest,
    testing::Values(CallCase{"OwnUser", "", GUARDED, true}, CallCase{"OwnUserBelow", "", "/com/example/Guarded/Menu", true},
                    CallCase{"OtherUser", "65534", GUARDED, false},
                    CallCase{"OtherUserBelow", "65534", "/com/example/Guarded/Menu", false},
                    CallCase{"OtherUserUnguarded", "65534", "/com/example/Open", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A sender that does not wait has left before it can be asked about: its
// call never reaches the object. The own user's call after it is answered,
// and calls are handled in order, so the first was not merely late.
TEST_F(BusGuardTest, ACallerThatLeftAtOnceIsNotObeyed) {
  const auto [status, output] = call("65534", "/com/example/Guarded/Menu", /*wait_for_answer=*/false);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(call("", GUARDED).exit_status, 0);
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace sorrelvane
