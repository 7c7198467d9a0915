#include "platform/gtk/ui_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace sorrelvane::gtk {
namespace {

// The test thread owns the default main context, as the UI thread does.
class UiThreadTest : public testing::Test {
 protected:
  UiThreadTest() { g_main_context_acquire(g_main_context_default()); }
  ~UiThreadTest() override { g_main_context_release(g_main_context_default()); }

  void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

TEST_F(UiThreadTest, WorkKeepsTheOrderItWasPostedInFromEveryThread) {
  std::string order;
  std::thread worker([&] { dispatch([&] { order += "worker "; }); });
  worker.join();
  // Posted later from the UI thread itself: it must not overtake the worker's.
  dispatch([&] { order += "ui"; });
  EXPECT_EQ(order, "");
  run_pending();
  EXPECT_EQ(order, "worker ui");
}

TEST_F(UiThreadTest, CallsFromTheUiThreadRunDirectly) {
  EXPECT_EQ(call_on_ui_thread([] { return 42; }), 42);
}

TEST_F(UiThreadTest, CallsFromAWorkerWaitForTheLoop) {
  int result = 0;
  std::thread worker([&] { result = call_on_ui_thread([] { return on_ui_thread() ? 7 : -1; }); });
  g_main_context_iteration(nullptr, TRUE);  // wakes for the worker's call and runs it
  worker.join();
  EXPECT_EQ(result, 7);
}

}  // namespace
}  // namespace sorrelvane::gtk
