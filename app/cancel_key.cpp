/*
 * Matches the hold on the key to busy_, remembering a refusal so that repeated calls neither retry
 * nor report until busy_ turns false.
 */
#include "app/cancel_key.h"

#include <utility>

#include "common/diagnostics.h"

namespace sorrelvane {

void CancelKey::follow() {
  const bool busy = busy_();
  if (!busy) {
    refused_ = false;
    if (std::exchange(held_, false)) hotkey_.release_cancel_key();
    return;
  }
  if (held_ || refused_) return;
  auto held = hotkey_.hold_cancel_key([this] {
    cancel_();
    // Lets the key go at once if cancelling ended the run.
    follow();
  });
  if (!held) {
    refused_ = true;
    report(held.error().message);
    return;
  }
  held_ = true;
}

}  // namespace sorrelvane
