#pragma once

#include <functional>

#include "cleanup/clean.h"
#include "dictation/controller.h"
#include "speech/transcribe.h"

namespace sorrelvane {

// Where the cleanup's choice comes from: the saved one, read for each
// dictation, and the local cleanup service, started at the first need.
struct CleanupSource {
  std::function<CleanupChoice()> saved_choice = [] { return CleanupChoice{}; };
  LocalService local_service{};
};

// What recognition is told, read for each recognition: the language and the
// vocabulary chosen now.
using RecognitionSource = std::function<RecognitionOptions()>;

// The real steps: the recording buffer, audio preparation, whisper.cpp and
// the cleanup as chosen. The paste, the recording's start and stop, the tone
// and the replacements are left for the caller to set.
DictationSteps real_dictation_steps(CleanupSource cleanup = {},
                                    RecognitionSource recognition = [] { return RecognitionOptions{}; });

}  // namespace sorrelvane
