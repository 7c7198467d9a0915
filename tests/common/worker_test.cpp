#include "common/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorrelvane {
namespace {

TEST(WorkerTest, RunsJobsFromSeveralThreadsInTheOrderEachPostedThem) {
  std::vector<int> first, second;  // the worker's thread only, until it is joined
  {
    Worker worker("sv-test");
    std::thread a([&] {
      for (int i = 0; i < 500; ++i) worker.post([&first, i] { first.push_back(i); });
    });
    std::thread b([&] {
      for (int i = 0; i < 500; ++i) worker.post([&second, i] { second.push_back(i); });
    });
    a.join();
    b.join();
  }
  std::vector<int> expected(500);
  for (int i = 0; i < 500; ++i) expected[i] = i;
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

TEST(WorkerTest, CallAndWaitReturnsTheResultAfterTheJobsPostedBefore) {
  Worker worker("sv-test");
  std::string log;
  worker.post([&log] { log += "posted "; });
  const std::string seen = worker.call_and_wait([&log] { return log + "called"; });
  EXPECT_EQ(seen, "posted called");
  EXPECT_FALSE(worker.on_worker_thread());
  EXPECT_TRUE(worker.call_and_wait([&worker] { return worker.on_worker_thread(); }));
}

TEST(WorkerTest, DestroyingItRunsEveryPendingJobThenJoins) {
  std::mutex gate;
  std::unique_lock held(gate);
  int ran = 0;  // read only once the worker is joined
  {
    Worker worker("sv-test");
    // The first job holds the thread, so the others are still queued when
    // the worker is destroyed.
    worker.post([&gate] { std::lock_guard wait_for_the_test(gate); });
    for (int i = 0; i < 100; ++i) worker.post([&ran] { ++ran; });
    held.unlock();
  }
  EXPECT_EQ(ran, 100);
}

TEST(WorkerTest, CallAndWaitFromTheWorkerItselfRunsAtOnce) {
  Worker worker("sv-test");
  std::vector<std::string> order;
  worker.call_and_wait([&] {
    worker.post([&order] { order.push_back("posted"); });
    order.push_back(worker.call_and_wait([] { return std::string("nested call"); }));
  });
  worker.call_and_wait([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"nested call", "posted"}));
}

// A thread that serves something else between jobs waits in its own way;
// every post wakes that wait, and the jobs still run in order.
TEST(WorkerTest, AWorkerWithItsOwnIdleIsWokenByEachPost) {
  std::mutex mutex;
  std::condition_variable woken;
  bool wake_pending = false;
  std::atomic<int> waits = 0;
  const WorkerIdle idle{
      .wait =
          [&] {
            ++waits;
            std::unique_lock lock(mutex);
            woken.wait(lock, [&] { return wake_pending; });
            wake_pending = false;
          },
      .wake =
          [&] {
            std::lock_guard lock(mutex);
            wake_pending = true;
            woken.notify_one();
          },
  };
  std::vector<int> ran;
  {
    Worker worker("sv-test", idle);
    for (int i = 0; i < 3; ++i) {
      // Each post finds the worker in its own wait, so only the wake can
      // bring it out to run the job.
      while (waits.load() <= i) std::this_thread::yield();
      worker.post([&ran, i] { ran.push_back(i); });
      EXPECT_EQ(worker.call_and_wait([&ran] { return ran.size(); }), static_cast<size_t>(i + 1));
    }
  }
  EXPECT_EQ(ran, (std::vector{0, 1, 2}));
  EXPECT_GE(waits.load(), 3);
}

}  // namespace
}  // namespace sorrelvane
