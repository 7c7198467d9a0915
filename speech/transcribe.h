// Turns one prepared recording (mono, 16 kHz, 32-bit float) into text with
// whisper.cpp, in the language chosen or the one it detects, over the whole
// buffer in one pass, with the encoder's window fitted to the recording.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "speech/model_progress.h"

namespace sorrelvane {

// What recognition is told besides the sound.
struct RecognitionOptions {
  // "auto" (detection) or a code of speech_languages(); an English-only model
  // recognises English whatever it says.
  std::string language = "auto";
  // Names and jargon the speaker uses, given to the model as the text before
  // the recording (vocabulary_prompt), so that it spells them so.
  std::vector<std::string> vocabulary{};
};

struct Transcript {
  std::string text;
  // The language recognised in ("de"): the chosen one, or the one detected;
  // "" from an English-only model, which has no choice.
  std::string language{};
};

// Loads the model on first use (see model_store.h), then decodes greedily with
// a fresh decoding state for this call alone. `heard`, when given, is the
// dictation's sound up to the end of `samples` (one phrase of it): the
// language is detected over its last 30 s, since a short phrase alone ("À
// demain.") is often taken for English.
Result<Transcript> transcribe(ModelProgress& progress, std::span<const float> samples,
                              const RecognitionOptions& options = {}, std::span<const float> heard = {});

// The vocabulary as whisper.cpp's initial prompt: the words in the order
// given, joined by ", " and ended by ".", as far as whole words fit in
// MAX_PROMPT_BYTES; "" without words. The model reads at most 224 tokens of
// prompt and drops the earliest beyond that, and a long prompt costs decoding
// time on every dictation, so the list is cut at the end the user added last.
inline constexpr size_t MAX_PROMPT_BYTES = 600;
std::string vocabulary_prompt(std::span<const std::string> vocabulary);

// The encoder's window covers 30 s in 1500 frames of 20 ms. Encoding only the
// frames the recording fills (plus a margin: a window that ends with the
// speech makes the decoder repeat itself) saves most of the encoder's time.
inline constexpr int FULL_AUDIO_CONTEXT = 1500;
inline constexpr int AUDIO_CONTEXT_MARGIN = 128;
inline constexpr size_t SAMPLES_PER_AUDIO_FRAME = 320;
int fitted_audio_context(size_t sample_count);
// With a vocabulary prompt a window that ends 2.56 s after the speech still
// made the decoder repeat itself on short sentences (a third of them, each
// then decoded again at higher temperatures, three times as slow); 7.68 s
// after it, none did.
inline constexpr int PROMPTED_EXTRA_CONTEXT = 256;

// Threads for recognition: one per core that other processes leave idle
// (by the one-minute load average), at least one and at most 8. ggml's
// threads wait for one another at every step, so a thread that has to share
// its core with another process stalls them all: on 2 busy cores, 2 threads
// took 15 times as long as 1.
int recognition_threads();
int recognition_threads_for(unsigned cores, double load_average);

// Joins the segment texts as they are, skipping any that are missing or not
// UTF-8, and trims Unicode white space from both ends of the whole.
std::string joined_transcript(std::span<const char* const> segment_texts);

}  // namespace sorrelvane
