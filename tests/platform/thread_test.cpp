/*
 * Checks that a callback runs on a different thread with at least the requested stack, and that
 * the call returns only once it has finished, since the captured locals are read without further
 * synchronization.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace sorrelvane::platform {
namespace {

TEST(RunOnThreadWithStack, RunsOnAnotherThreadWithThatStackAndWaits) {
  constexpr std::size_t STACK = 8 * 1024 * 1024;
  std::thread::id ran_on;
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_thread_with_stack(STACK, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }));
  // A default id names no thread, so this catches a callback that never ran.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(stack, STACK);
}

}  // namespace
}  // namespace sorrelvane::platform
