// Recognition phrase by phrase: while the key is held, each phrase that a
// pause has ended is recognised as the recording goes on, so that at release
// only the speech after the last such pause is left to recognise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/prepare.h"
#include "audio/recording_buffer.h"
#include "audio/voice_activity.h"
#include "common/result.h"
#include "speech/transcribe.h"

namespace sorrelvane {

// How often a recording going on is looked at for a finished phrase.
inline constexpr std::chrono::milliseconds PHRASE_POLL{100};

// Recognises prepared samples, one phrase of `heard`: the recording's
// prepared sound up to the phrase's end, over which the language is told.
using RecognisePhrase = std::function<Result<Transcript>(std::span<const float> samples, std::span<const float> heard)>;
using PrepareAudio = std::function<std::vector<float>(std::span<const float> samples, uint32_t sample_rate,
                                                      uint16_t channels)>;

// A recording as it grows, prepared piece by piece with one converter, so
// that the pieces line up with the preparation of the whole recording at
// release (the recording buffer's are prepared already, and pass unchanged).
class GrowingRecording {
 public:
  // `more` holds the samples from consumed() on.
  void add(const Recording& more);
  size_t consumed() const { return consumed_; }
  std::span<const float> prepared() const { return prepared_; }

 private:
  size_t consumed_ = 0;
  std::vector<float> prepared_;
  std::unique_ptr<SpeechConverter> converter_;
};

// The phrases of one dictation recognised so far.
struct Phrases {
  std::vector<std::string> texts;
  size_t end = 0;  // the next phrase is looked for from here (a pause's start)
  // The language of the last phrase, told by the most sound.
  std::string language{};
};

// Recognises, one after another, the phrases of `prepared` (the recording so
// far) after phrases.end that a pause has ended, while keep_going says so.
// Each is recognised on its own: with the text before it as whisper.cpp's
// prompt, phrases made half again as many word errors as without.
Result<void> recognise_finished_phrases(Phrases& phrases, std::span<const float> prepared,
                                        const RecognisePhrase& recognise, const std::function<bool()>& keep_going);

// At release: recognises what is left of `speech`, the whole recording's
// speech, and adds its text. That is all of it when no phrase was recognised,
// else the part after the last phrase, unless that part has no speech of its
// own.
Result<void> recognise_rest(Phrases& phrases, std::span<const float> prepared, SpeechSpan speech,
                            const RecognisePhrase& recognise);

// The texts with one space between them. A phrase that goes on with a
// sentence (the text before it ends without . ! or ?) starts in lower case,
// unless its first word is "I" or one of its contractions.
std::string joined_phrases(std::span<const std::string> texts);

// The text of a whole prepared recording recognised as a dictation would
// recognise it phrase by phrase while it is recorded (looked at every
// PHRASE_POLL), without the per-phrase filtering of what is not speech.
Result<Transcript> transcribe_by_phrases(std::span<const float> prepared, SpeechSpan speech,
                                          const RecognisePhrase& recognise);

}  // namespace sorrelvane
