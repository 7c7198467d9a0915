// The one inference thread: jobs run one at a time in arrival order. A job
// still waiting at its deadline is dropped, and one running is told to stop;
// the caller has answered without it. The engine's model is unloaded after
// idle minutes without a job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "service/engine.h"

namespace sorrelvane::service {

class InferenceWorker {
 public:
  explicit InferenceWorker(std::chrono::minutes idle_unload);
  ~InferenceWorker();
  InferenceWorker(const InferenceWorker&) = delete;
  InferenceWorker& operator=(const InferenceWorker&) = delete;

  // The engine later jobs run on; null for none. The one it replaces is
  // dropped once no job uses it.
  void set_engine(std::shared_ptr<Engine> engine);
  std::shared_ptr<Engine> engine() const;
  void set_idle_unload(std::chrono::minutes idle_unload);

  // Blocks until the engine has answered the job or the job's deadline has
  // passed; nothing in the second case.
  std::optional<Result<std::string>> run(RewriteJob job);

 private:
  struct Pending;
  void serve();
  std::shared_ptr<Pending> next_job(std::unique_lock<std::mutex>& lock);
  void unload_when_idle(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Engine> loaded_;  // the engine used since its last unload
  std::chrono::minutes idle_unload_;
  std::chrono::steady_clock::time_point last_job_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sorrelvane::service
