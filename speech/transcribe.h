// Turns one prepared recording (mono, 16 kHz, 32-bit float) into text with
// whisper.cpp, in English, over the whole buffer in one pass, with the
// encoder's window fitted to the recording.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "common/result.h"
#include "speech/model_progress.h"

namespace sorrelvane {

// Loads the model on first use (see model_store.h), then decodes greedily with
// a fresh decoding state for this call alone.
Result<std::string> transcribe(ModelProgress& progress, std::span<const float> samples);

// The encoder's window covers 30 s in 1500 frames of 20 ms. Encoding only the
// frames the recording fills (plus a margin: a window that ends with the
// speech makes the decoder repeat itself) saves most of the encoder's time.
inline constexpr int FULL_AUDIO_CONTEXT = 1500;
inline constexpr int AUDIO_CONTEXT_MARGIN = 128;
inline constexpr size_t SAMPLES_PER_AUDIO_FRAME = 320;
int fitted_audio_context(size_t sample_count);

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
