// A named thread of our own that runs jobs one at a time, in the order they
// were posted. Posting never blocks; `call_and_wait` hands a job over and
// waits for its result. The thread is stopped and joined when the worker is
// destroyed, after it has run every job posted until then.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace sorrelvane {

// How a thread that also serves something else (a Wayland display, a GLib
// main context) waits between jobs: `wait` dispatches that other work and
// returns at the latest once `wake` has been called, from any thread, since
// it last returned.
struct WorkerIdle {
  std::function<void()> wait;
  std::function<void()> wake;
};

class Worker {
 public:
  using Job = std::function<void()>;

  // Starts the thread, named `name` (at most 15 characters). When no thread
  // can be started, every job runs on the thread that posts it.
  explicit Worker(std::string name, std::optional<WorkerIdle> idle = std::nullopt);
  // Runs the jobs already posted, then joins the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Any thread; never blocks.
  void post(Job job);

  // Runs fn on the worker's thread after the jobs posted before it and
  // returns its result; on that thread itself it runs fn at once.
  template <class F>
  auto call_and_wait(F fn) -> std::invoke_result_t<F> {
    if (on_worker_thread()) return fn();
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(fn));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  bool on_worker_thread() const;
  // False when the thread could not be started.
  bool started() const { return thread_.joinable(); }

 private:
  void serve();
  // The jobs posted since the last call, waiting for one unless the idle
  // waits; nothing once the worker is stopping and every job has run.
  std::optional<std::deque<Job>> take_jobs();
  void wake();

  const std::string name_;
  const std::optional<WorkerIdle> idle_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> jobs_;      // guarded by mutex_
  bool serving_ = true;       // guarded by mutex_; false once the thread has ended or never began
  bool stopping_ = false;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace sorrelvane
