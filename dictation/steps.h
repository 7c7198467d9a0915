#pragma once

#include "dictation/controller.h"

namespace sorrelvane {

// The real steps: the recording buffer, audio preparation, whisper.cpp, the
// cleanup service and the clipboard paste.
DictationSteps real_dictation_steps();

}  // namespace sorrelvane
