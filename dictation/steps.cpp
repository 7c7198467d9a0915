#include "dictation/steps.h"

#include "audio/prepare.h"
#include "audio/recording_buffer.h"
#include "cleanup/clean.h"
#include "common/text.h"
#include "speech/model_store.h"
#include "speech/transcribe.h"

namespace sorrelvane {

DictationSteps real_dictation_steps(CleanupSource cleanup, RecognitionSource recognition) {
  return {
      [](size_t from) { return RecordingBuffer::instance().read(from); },
      [] { return RecordingBuffer::instance().recording_number(); },
      prepare_audio,
      model_loaded,
      [recognition = std::move(recognition)](ModelProgress& progress, std::span<const float> samples,
                                             std::span<const float> heard) {
        return transcribe(progress, samples, recognition(), heard);
      },
      [saved = std::move(cleanup.saved_choice)] { return choice_in_effect(saved()); },
      // What is shown as the result is what is pasted.
      [local = std::move(cleanup.local_service)](const std::string& raw, const std::string& tone,
                                                 const CleanupChoice& choice) {
        CleanedText cleaned = clean(raw, tone, choice, local);
        cleaned.text = deliverable_text(cleaned.text);
        return cleaned;
      },
      // The session's clipboard and key events, the capture thread and the
      // chosen tone are the application's: start-up wires them.
      {},
      {},
      {},
      {},
  };
}

}  // namespace sorrelvane
