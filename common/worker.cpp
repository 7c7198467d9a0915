/*
 * Jobs queue under a mutex and one thread takes them out a whole batch at a time, running them
 * unlocked so that posting goes on meanwhile. The stop flag counts only once the queue is empty.
 */
#include "common/worker.h"

#include <system_error>
#include <utility>

#include "common/thread_name.h"

namespace sorrelvane {
namespace {

// The worker whose thread this is, if any.
thread_local const Worker* this_threads_worker = nullptr;

}  // namespace

Worker::Worker(std::string name, std::optional<WorkerIdle> idle) : name_(std::move(name)), idle_(std::move(idle)) {
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    serving_ = false;
  }
}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void Worker::post(Job job) {
  {
    std::unique_lock lock(mutex_);
    if (!serving_) {
      // Unlocked first, as the job may itself post and the mutex is not recursive.
      lock.unlock();
      return job();
    }
    jobs_.push_back(std::move(job));
  }
  wake();
}

bool Worker::on_worker_thread() const { return this_threads_worker == this; }

void Worker::wake() {
  if (idle_)
    idle_->wake();
  else
    posted_.notify_one();
}

std::optional<std::deque<Worker::Job>> Worker::take_jobs() {
  std::unique_lock lock(mutex_);
  if (!idle_) posted_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
  if (jobs_.empty() && stopping_) {
    // Set under the lock that saw the queue empty, so a later post runs its job itself.
    serving_ = false;
    return std::nullopt;
  }
  return std::exchange(jobs_, {});
}

void Worker::serve() {
  this_threads_worker = this;
  name_this_thread(name_.c_str());
  while (auto jobs = take_jobs()) {
    // Only a worker with an idle gets an empty batch.
    if (jobs->empty()) idle_->wait();
    for (auto& job : *jobs) job();
  }
}

}  // namespace sorrelvane
