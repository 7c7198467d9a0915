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
#include "speech/languages.h"
#include "speech/model_store.h"

namespace sorrelvane {
namespace {

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using State = std::unique_ptr<whisper_state, StateDeleter>;

// An English-only model is always told English: given "auto" it would
// detect nothing useful and could only be wrong. A code whisper.cpp does not
// know (reported when the settings are read) detects the language.
std::string language_for(whisper_context* context, const RecognitionOptions& options) {
  if (!whisper_is_multilingual(context)) return "en";
  return is_speech_language(options.language) ? options.language : std::string(AUTO_LANGUAGE);
}

// language and prompt must outlive the call that uses the parameters.
whisper_full_params recognition_params(size_t sample_count, const std::string& language, const std::string& prompt) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = recognition_threads();
  params.audio_ctx = fitted_audio_context(sample_count);
  params.greedy.best_of = 1;
  params.language = language.c_str();
  params.detect_language = false;  // true would detect only, and recognise nothing
  params.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
  if (!prompt.empty()) params.audio_ctx = std::min(params.audio_ctx + PROMPTED_EXTRA_CONTEXT, FULL_AUDIO_CONTEXT);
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

// The language whisper.cpp recognised in: the detected one after "auto".
std::string recognised_language(whisper_context* context, whisper_state* state) {
  if (!whisper_is_multilingual(context)) return "";
  const char* code = whisper_lang_str(whisper_full_lang_id_from_state(state));
  return code ? code : "";
}

constexpr size_t DETECTION_SAMPLES = FULL_AUDIO_CONTEXT * SAMPLES_PER_AUDIO_FRAME;

// The spoken language, found on a decoding state of its own, over the whole
// 30 s window. Left to whisper_full ("auto"), detection runs on the state that
// then decodes: the text decoded after it had several times the word errors
// of the same recording decoded with its language given. Detecting over the
// window fitted to the recording took a quarter less time but took German
// for English on one voice in six.
Result<std::string> detected_language(whisper_context* context, std::span<const float> sound) {
  const std::span<const float> samples = sound.last(std::min(sound.size(), DETECTION_SAMPLES));
  State state(whisper_init_state(context));
  if (!state) return make_error("whisper state: cannot allocate the decoding state");
  const int threads = recognition_threads();
  if (whisper_pcm_to_mel_with_state(context, state.get(), samples.data(), static_cast<int>(samples.size()), threads) != 0) {
    return make_error("whisper language: cannot compute the spectrogram");
  }
  std::vector<float> probabilities(static_cast<size_t>(whisper_lang_max_id() + 1));
  const int id = whisper_lang_auto_detect_with_state(context, state.get(), 0, threads, probabilities.data());
  const char* code = id < 0 ? nullptr : whisper_lang_str(id);
  if (!code) return make_error("whisper language: the spoken language could not be detected");
  return std::string(code);
}

}  // namespace

std::string vocabulary_prompt(std::span<const std::string> vocabulary) {
  std::string prompt;
  for (const std::string& entry : vocabulary) {
    const std::string_view word = trim_white_space(entry);
    if (word.empty()) continue;
    const size_t needed = (prompt.empty() ? 0 : 2) + word.size() + 1;
    if (prompt.size() + needed > MAX_PROMPT_BYTES) break;
    if (!prompt.empty()) prompt += ", ";
    prompt += word;
  }
  return prompt.empty() ? prompt : prompt + ".";
}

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

Result<Transcript> transcribe(ModelProgress& progress, std::span<const float> samples,
                              const RecognitionOptions& options, std::span<const float> heard) {
  auto context = shared_model_context(progress);
  if (!context) return context.error();
  State state(whisper_init_state(context.value()));
  if (!state) return make_error("whisper state: cannot allocate the decoding state");
  if (samples.empty()) return make_error("whisper full: the input buffer is empty");
  // whisper.cpp counts samples in an int: some 37 hours at 16 kHz.
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return make_error("whisper full: the input is too long");
  }
  std::string language = language_for(context.value(), options);
  if (language == AUTO_LANGUAGE) {
    auto detected = detected_language(context.value(), heard.empty() ? samples : heard);
    if (!detected) return detected.error();
    language = std::move(detected).value();
  }
  const std::string prompt = vocabulary_prompt(options.vocabulary);
  const whisper_full_params params = recognition_params(samples.size(), language, prompt);
  const int result = whisper_full_with_state(context.value(), state.get(), params, samples.data(),
                                             static_cast<int>(samples.size()));
  if (result != 0) return make_error("whisper full: recognition failed with result code " + std::to_string(result));
  return Transcript{joined_transcript(segment_texts(state.get())), recognised_language(context.value(), state.get())};
}

}  // namespace sorrelvane
