#pragma once

#include <functional>

#include "cleanup/clean.h"
#include "dictation/controller.h"

namespace sorrelvane {

// Where the cleanup's choice comes from: the saved one, read for each
// dictation, and the local cleanup service, started at the first need.
struct CleanupSource {
  std::function<CleanupChoice()> saved_choice = [] { return CleanupChoice{}; };
  LocalService local_service{};
};

// The real steps: the recording buffer, audio preparation, whisper.cpp and
// the cleanup as chosen. The paste, the recording's start and stop and the
// tone are left for the caller to set.
DictationSteps real_dictation_steps(CleanupSource cleanup = {});

}  // namespace sorrelvane
