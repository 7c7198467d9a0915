/*
 * Runs one recognition per call on the model context that the whole process shares. transcribe
 * borrows that context, gives the call a decoding state of its own, fits the encoder window and
 * the thread count to the recording and the machine's load, and then joins the segment texts into
 * one string. The state is freed when the call returns, while the context stays loaded for the
 * next one.
 */
#include "speech/transcribe.h"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/text.h"
#include "speech/model_store.h"

namespace sorrelvane {
namespace {

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using State = std::unique_ptr<whisper_state, StateDeleter>;

whisper_full_params recognition_params(size_t sample_count) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = recognition_threads();
  params.audio_ctx = fitted_audio_context(sample_count);
  params.greedy.best_of = 1;
  params.language = "en";
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  return params;
}

// The pointers lead to text held by the state, so they must be used before the state is freed.
// transcribe joins them into a string while its State is still in scope.
std::vector<const char*> segment_texts(whisper_state* state) {
  const int count = whisper_full_n_segments_from_state(state);
  std::vector<const char*> texts;
  texts.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) texts.push_back(whisper_full_get_segment_text_from_state(state, i));
  return texts;
}

}  // namespace

// A partly filled frame counts as a whole one: 16,000 samples make 50 frames and a window of 178.
// From 1372 frames (27.44 s) on, the margin reaches the cap and the full window is used.
int fitted_audio_context(size_t sample_count) {
  const size_t frames = (sample_count + SAMPLES_PER_AUDIO_FRAME - 1) / SAMPLES_PER_AUDIO_FRAME;
  return static_cast<int>(std::min<size_t>(frames + AUDIO_CONTEXT_MARGIN, FULL_AUDIO_CONTEXT));
}

// With 8 cores and a load of 2.6, the idle share of 5.4 rounds to 5 threads. A core count of 0,
// which the standard library gives when it cannot tell, still ends as 1.
int recognition_threads_for(unsigned cores, double load_average) {
  constexpr int MAX_THREADS = 8;
  const double idle = static_cast<double>(cores) - std::max(load_average, 0.0);
  return std::clamp(static_cast<int>(std::lround(idle)), 1, MAX_THREADS);
}

int recognition_threads() {
  double load = 0;
  // A load that cannot be read counts as none, so the core count alone decides.
  if (getloadavg(&load, 1) != 1) load = 0;
  return recognition_threads_for(std::thread::hardware_concurrency(), load);
}

std::string joined_transcript(std::span<const char* const> segment_texts) {
  std::string joined;
  for (const char* text : segment_texts) {
    if (text && is_valid_utf8(text)) joined += text;
  }
  return std::string(trim_white_space(joined));
}

Result<std::string> transcribe(ModelProgress& progress, std::span<const float> samples) {
  auto context = shared_model_context(progress);
  if (!context) return context.error();
  State state(whisper_init_state(context.value()));
  if (!state) return make_error("whisper state: cannot allocate the decoding state");
  if (samples.empty()) return make_error("whisper full: the input buffer is empty");
  // whisper.cpp counts samples in an int: some 37 hours at 16 kHz.
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return make_error("whisper full: the input is too long");
  }
  const whisper_full_params params = recognition_params(samples.size());
  const int result = whisper_full_with_state(context.value(), state.get(), params, samples.data(),
                                             static_cast<int>(samples.size()));
  if (result != 0) return make_error("whisper full: recognition failed with result code " + std::to_string(result));
  return joined_transcript(segment_texts(state.get()));
}

}  // namespace sorrelvane
