/*
 * Posts jobs to a channel that a detached thread drains. The sender sits in a function-local
 * static, so the first post starts the thread. Without a thread, or when the channel refuses a
 * job, the poster runs it itself.
 */
#include "app/background_writes.h"

#include <exception>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/channel.h"
#include "common/diagnostics.h"
#include "common/thread_name.h"

namespace sorrelvane {
namespace {

using Job = std::function<void()>;

// A job never takes the writing thread down with it.
void run_job(const Job& job) {
  try {
    job();
  } catch (const std::exception& error) {
    report(std::string("write failed: ") + error.what());
  }
}

std::optional<Sender<Job>> start_writer() {
  auto [jobs, pending] = make_channel<Job>();
  try {
    std::thread([pending = std::move(pending)]() mutable {
      name_this_thread("sv-writer");
      while (auto job = pending.recv()) run_job(*job);
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return std::move(jobs);
}

const std::optional<Sender<Job>>& writer() {
  // A failed start is kept too: the static is initialised once, so later jobs run on their
  // callers' threads with no new attempt.
  static const std::optional<Sender<Job>> jobs = start_writer();
  return jobs;
}

}  // namespace

void write_in_background(Job job) {
  const auto& jobs = writer();
  if (!jobs || !jobs->send(job)) run_job(job);
}

void wait_for_background_writes() {
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing done by reference relies on this function staying until the job has run.
  write_in_background([&done] { done.set_value(); });
  finished.wait();
}

}  // namespace sorrelvane
