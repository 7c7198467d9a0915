#include "app/background_writes.h"

#include <exception>
#include <string>

#include "common/diagnostics.h"
#include "common/worker.h"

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

// Started on first use; joined when the process ends normally, after the
// jobs still queued.
Worker& writer() {
  static Worker worker("sv-writer");
  return worker;
}

}  // namespace

void write_in_background(Job job) {
  writer().post([job = std::move(job)] { run_job(job); });
}

void wait_for_background_writes() {
  writer().call_and_wait([] {});
}

}  // namespace sorrelvane
