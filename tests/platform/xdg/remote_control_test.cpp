// The remote-control interface on the test desktop's session bus: one holder
// of the name, commands reaching its handler on the UI thread, and refusals
// until it is ready; calls from senders that do not wait for the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/remote_control.h"
#include "tests/common/child_process.h"
#include "tests/common/main_loop.h"
#include "tests/common/temp_home.h"

namespace sorrelvane {
namespace {

using platform::RemoteCommand;

// A fresh name per test: a name stays ours for the life of the process.
std::string fresh_id() {
  static int count = 0;
  return "com.sorrelvane.test.remote" + std::to_string(::getpid()) + "x" + std::to_string(++count);
}

class RemoteControl : public testing::Test {
 protected:
  static void SetUpTestSuite() { become_ui_thread(); }
};

TEST_F(RemoteControl, CommandsReachTheHandlerOnceItIsSet) {
  const std::string id = fresh_id();
  auto control = platform::claim_remote_control(id);
  ASSERT_TRUE(control) << control.error().message;
  ASSERT_TRUE(control.value());

  auto early = run_beside_main_loop([&] { return platform::send_remote_command(id, RemoteCommand::ShowPill); });
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().message.starts_with("remote: ")) << early.error().message;

  std::vector<RemoteCommand> received;
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::optional<std::thread::id> handled_on;
  control.value()->set_handler([&](RemoteCommand command) {
    received.push_back(command);
    handled_on = std::this_thread::get_id();
  });
  const std::vector all{RemoteCommand::ShowPill, RemoteCommand::Press, RemoteCommand::Release, RemoteCommand::Toggle,
                      RemoteCommand::Cancel};
  for (RemoteCommand command : all) {
    auto sent = run_beside_main_loop([&] { return platform::send_remote_command(id, command); });
    ASSERT_TRUE(sent) << sent.error().message;
  }
  EXPECT_EQ(received, all);
  EXPECT_EQ(handled_on, ui_thread);
}

// A compositor binding runs a plain `dbus-send`, which leaves the bus as soon
// as its message is out, and sends a signal unless told --type=method_call:
// every one is obeyed all the same, in the order sent.
TEST_F(RemoteControl, CallsFromSendersThatDoNotWaitAreObeyedInOrder) {
  const std::string id = fresh_id();
  auto control = platform::claim_remote_control(id);
  ASSERT_TRUE(control && control.value());
  std::vector<RemoteCommand> received;
  control.value()->set_handler([&](RemoteCommand command) { received.push_back(command); });

  std::string path = "/" + id;
  std::ranges::replace(path, '.', '/');
  std::vector<RemoteCommand> sent;
  const std::pair<RemoteCommand, const char*> press_release[] = {{RemoteCommand::Press, "Press"},
                                                                 {RemoteCommand::Release, "Release"}};
  for (const char* type : {"", "--type=method_call ", "", "--type=method_call ", ""}) {
    for (auto [command, method] : press_release) {
      const std::string call = "dbus-send --session " + std::string(type) + "--dest=" + id + " " + path + " " + id +
                               ".RemoteControl." + method;
      ASSERT_EQ(std::system(call.c_str()), 0) << call;
      sent.push_back(command);
    }
  }
  EXPECT_TRUE(run_main_loop_until([&] { return received.size() >= sent.size(); }, 10000));
  EXPECT_EQ(received, sent);
}

TEST_F(RemoteControl, ANameHeldElsewhereIsNotClaimedAndNobodyHoldingItIsAnError) {
  const std::string id = fresh_id();
  // Another process holds the name, as a running instance would; its output
  // folder goes after it.
  TempDir output{"sorrelvane-holder-"};
  ChildProcess holder({"/usr/bin/python3", "-c",
                       "import sys; from gi.repository import Gio, GLib\n"
                       "bus = Gio.bus_get_sync(Gio.BusType.SESSION)\n"
                       "Gio.bus_own_name_on_connection(bus, sys.argv[1], 0, lambda *a: print('owned', flush=True), None)\n"
                       "GLib.MainLoop().run()",
                       id},
                      {}, output.path());
  ASSERT_TRUE(run_main_loop_until([&] { return holder.output() == "owned\n"; }, 20000)) << holder.errors();
  auto control = platform::claim_remote_control(id);
  ASSERT_TRUE(control) << control.error().message;
  EXPECT_FALSE(control.value());

  auto nobody = platform::send_remote_command(fresh_id(), RemoteCommand::ShowPill);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message, platform::REMOTE_NOT_RUNNING);
  EXPECT_EQ(nobody.error().kind, ErrorKind::Unavailable);
}

}  // namespace
}  // namespace sorrelvane
