// Where speech is in a prepared recording (mono, 16 kHz): a simple
// voice-activity measure over 30 ms frames. A frame is active when its level
// stands clearly above both an absolute floor and the recording's own
// background; it is voiced when, in addition, its waveform crosses zero
// rarely, as vowels do and hiss, clicks and coughs do not.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sorrelvane {

inline constexpr size_t VAD_FRAME_SAMPLES = 480;  // 30 ms at 16 kHz
inline constexpr float VAD_ABSOLUTE_FLOOR_DB = -50.0f;
inline constexpr float VAD_ABOVE_BACKGROUND_DB = 10.0f;
inline constexpr float VAD_VOICED_MAX_CROSSINGS = 0.25f;  // zero crossings per sample
inline constexpr size_t VAD_MIN_VOICED_FRAMES = 5;        // 150 ms of vowels
inline constexpr size_t VAD_SPEECH_PADDING = 4000;        // 250 ms kept around the speech

struct FrameActivity {
  bool active = false;
  bool voiced = false;
};

// One entry per whole frame.
std::vector<FrameActivity> frame_activity(std::span<const float> samples);

// The part of the recording to recognise, in samples: from the first to the
// last active frame, with VAD_SPEECH_PADDING either side. Empty (heard false)
// when fewer than VAD_MIN_VOICED_FRAMES frames are voiced.
struct SpeechSpan {
  bool heard = false;
  size_t begin = 0;
  size_t end = 0;
};
SpeechSpan find_speech(std::span<const float> samples);

// Phrases of a recording still going on. Text-to-speech voices pause 120-180 ms
// between words and at commas and 270-360 ms between sentences; people pause
// longer. A phrase shorter than 3 s is left to grow: a short phrase recognised
// on its own, without the words after it, is easily misheard ("Hello world,
// this is a test." became "The long world is in my past." with tiny.en).
inline constexpr size_t VAD_PHRASE_PAUSE_FRAMES = 8;     // 240 ms
inline constexpr size_t VAD_MIN_PHRASE_SAMPLES = 48000;  // 3 s

// The first phrase at the start of `samples` that a pause has ended: at least
// VAD_MIN_VOICED_FRAMES voiced frames, at least VAD_MIN_PHRASE_SAMPLES long,
// then VAD_PHRASE_PAUSE_FRAMES frames that are not active. Nothing (found
// false) until such a pause has been recorded. The part to recognise runs
// from the first active frame, less VAD_SPEECH_PADDING, through the pause;
// the next phrase is looked for from the pause's start, so that it too can
// have the pause's silence before it.
struct FinishedPhrase {
  bool found = false;
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
};
FinishedPhrase finished_phrase(std::span<const float> samples);

}  // namespace sorrelvane
