// Turns one prepared recording (mono, 16 kHz, 32-bit float) into text with
// whisper.cpp, in English, over the whole buffer in one pass.
#pragma once

#include <span>
#include <string>

#include "common/result.h"
#include "platform/events.h"

namespace sorrelvane {

// Loads the model on first use (see model_store.h), then decodes greedily with
// a fresh decoding state for this call alone.
Result<std::string> transcribe(platform::EventSink& events, std::span<const float> samples);

// Joins the segment texts as they are, skipping any that are missing or not
// UTF-8, and trims Unicode white space from both ends of the whole.
std::string joined_transcript(std::span<const char* const> segment_texts);

}  // namespace sorrelvane
