// One cleanup request: the rules first, then the engine when there is one,
// its answer checked by the guard; the rules' text whenever the engine is
// late, fails or is rejected.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "service/inference_worker.h"

namespace sorrelvane::service {

struct Cleaned {
  std::string text;
  bool by_model = false;
  // Why the model's rewrite was not used ("too late", "failed", "rejected");
  // empty when it was, or when there is no model.
  std::string_view model_not_used;
};

// The rewrite of `raw` in `tone`, answered by `deadline` at the latest
// (give or take the rules' own millisecond).
Cleaned clean_transcript(std::string_view raw, std::string_view tone, InferenceWorker& worker,
                         std::chrono::steady_clock::time_point deadline);

}  // namespace sorrelvane::service
