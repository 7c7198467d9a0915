#include "dictation/steps.h"

#include "audio/prepare.h"
#include "audio/recording_buffer.h"
#include "cleanup/clean_text.h"
#include "common/text.h"
#include "delivery/paste.h"
#include "speech/transcribe.h"

namespace sorrelvane {

DictationSteps real_dictation_steps() {
  return {
      [] { return RecordingBuffer::instance().read(); },
      prepare_audio,
      [](platform::EventSink& events, std::span<const float> samples) { return transcribe(events, samples); },
      // What is shown as the result is what is pasted.
      [](const std::string& raw, const std::string& tone) { return deliverable_text(clean_text(raw, tone)); },
      [](const std::string& text) { return paste_text(text); },
  };
}

}  // namespace sorrelvane
