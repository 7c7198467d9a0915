/*
 * Hands rewrite jobs from many calling threads to one worker thread. A caller queues its job in
 * run and waits; the worker takes it in serve, calls the engine with no lock held and posts the
 * answer back. One mutex guards the queue, the engine pointers and the idle time, while each job
 * has its own for its answer. The worker also does the unloading, so a rewrite and an unload never
 * overlap here.
 */
#include "service/inference_worker.h"

#include "common/trace.h"

namespace sorrelvane::service {

using Clock = std::chrono::steady_clock;

// Shared by the caller and the worker, so it survives whichever lets go first. The mutex guards
// the answer; cancel is atomic because it is read without that mutex.
struct InferenceWorker::Pending {
  RewriteJob job;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::string>> answer;
};

// The thread starts using the other members at once, so thread_ must stay the last one declared.
InferenceWorker::InferenceWorker(std::chrono::minutes idle_unload)
    : idle_unload_(idle_unload), thread_([this] { serve(); }) {}

// Joining waits for a job that is already running to return from the engine.
InferenceWorker::~InferenceWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void InferenceWorker::set_engine(std::shared_ptr<Engine> engine) {
  std::lock_guard lock(mutex_);
  engine_ = std::move(engine);
  // The engine replaced has nothing to unload later: it is dropped whole.
  loaded_.reset();
}

std::shared_ptr<Engine> InferenceWorker::engine() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

void InferenceWorker::set_idle_unload(std::chrono::minutes idle_unload) {
  {
    std::lock_guard lock(mutex_);
    idle_unload_ = idle_unload;
  }
  wake_.notify_all();
}

std::optional<Result<std::string>> InferenceWorker::run(RewriteJob job) {
  auto pending = std::make_shared<Pending>();
  pending->job = std::move(job);
  // Points into the shared Pending, not this stack frame, so it stays valid for the engine after
  // the caller has given up.
  pending->job.cancel = &pending->cancel;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(pending);
  }
  wake_.notify_all();
  std::unique_lock lock(pending->mutex);
  if (pending->done.wait_until(lock, pending->job.deadline, [&] { return pending->answer.has_value(); })) {
    return std::move(pending->answer);
  }
  // Too late: a waiting job is skipped, a running one told to stop.
  pending->cancel = true;
  return std::nullopt;
}

// The next job still worth running; null when stopping. Unloads the model
// while waiting when it has been idle long enough.
std::shared_ptr<InferenceWorker::Pending> InferenceWorker::next_job(std::unique_lock<std::mutex>& lock) {
  while (!stopping_) {
    while (!queue_.empty()) {
      auto pending = std::move(queue_.front());
      queue_.pop_front();
      if (!pending->cancel && Clock::now() < pending->job.deadline) return pending;
      trace("cleanup: job dropped, its deadline passed in the queue");
    }
    unload_when_idle(lock);
  }
  return nullptr;
}

// Does one wait or one unload and returns, leaving next_job to look at the queue again. With a
// last job at 12:00 and ten idle minutes, it sleeps until 12:10 and unloads on the following call.
void InferenceWorker::unload_when_idle(std::unique_lock<std::mutex>& lock) {
  if (!loaded_) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || loaded_; });
    return;
  }
  auto unload_at = last_job_ + idle_unload_;
  if (Clock::now() < unload_at) {
    wake_.wait_until(lock, unload_at, [&] { return stopping_ || !queue_.empty(); });
    return;
  }
  // Moving empties loaded_, so the next call waits without a time limit. The lock is released
  // because unloading may be slow and callers must still be able to queue.
  auto engine = std::move(loaded_);
  lock.unlock();
  trace("cleanup: model unloaded after idle minutes");
  engine->unload();
  lock.lock();
}

void InferenceWorker::serve() {
  std::unique_lock lock(mutex_);
  while (auto pending = next_job(lock)) {
    // This copy keeps the engine alive through the job even if set_engine replaces it meanwhile.
    auto engine = engine_;
    lock.unlock();
    Result<std::string> answer = engine ? engine->rewrite(pending->job) : Result<std::string>(make_error("no engine"));
    {
      std::lock_guard done_lock(pending->mutex);
      pending->answer = std::move(answer);
    }
    pending->done.notify_all();
    // Dropped before locking again, so a replaced engine whose last reference this is gets
    // destroyed outside the lock.
    engine.reset();
    lock.lock();
    last_job_ = Clock::now();
    loaded_ = engine_;
  }
}

}  // namespace sorrelvane::service
