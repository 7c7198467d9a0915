#include "service/cleanup_pipeline.h"

#include "cleanup/rules.h"
#include "common/text.h"
#include "common/trace.h"
#include "service/guard.h"
#include "service/prompt.h"

namespace sorrelvane::service {

Cleaned clean_transcript(std::string_view raw, std::string_view tone, InferenceWorker& worker,
                         std::chrono::steady_clock::time_point deadline) {
  Cleaned rules{clean_with_rules(raw, tone), false, {}};
  if (!worker.engine() || is_blank(rules.text)) return rules;
  RewriteJob job = build_rewrite_job(rules.text, tone);
  job.deadline = deadline;
  auto answer = worker.run(std::move(job));
  // Traces say why the rules' text was used, never any of the text. An
  // engine whose own time ran out with the deadline's is as late as one the
  // worker gave up waiting for.
  if (!answer || (!*answer && answer->error().kind == ErrorKind::Timeout)) {
    trace("cleanup: model too late, rules' text used");
    rules.model_not_used = "too late";
    return rules;
  }
  if (!*answer) {
    trace("cleanup: model failed (" + answer->error().message + "), rules' text used");
    rules.model_not_used = "failed";
    return rules;
  }
  auto verdict = check_answer(raw, rules.text, answer->value());
  if (!verdict.accepted()) {
    trace("cleanup: guard rejected the answer (" + std::string(verdict.rejection) + "), rules' text used");
    rules.model_not_used = "rejected";
    return rules;
  }
  return {std::string(trim_white_space(answer->value())), true, {}};
}

}  // namespace sorrelvane::service
