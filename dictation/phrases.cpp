/*
 * Recognises a recording in pieces, using phrases.end as a cursor into one array of prepared
 * samples. Finished phrases are taken from the cursor onwards and move it forward; the rest, taken
 * at release, starts from the same cursor, so the finished phrases must be done first. Both add to
 * the same list of texts, which is joined into one string at the end. GrowingRecording supplies
 * the array during a live recording, while transcribe_by_phrases replays a whole one in steps.
 */
#include "dictation/phrases.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "audio/prepare.h"
#include "common/text.h"

namespace sorrelvane {
namespace {

bool ends_sentence(std::string_view text) {
  return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

// "Then" becomes "then"; "I", "I'm", "NASA" and "iPhone" stay as they are.
void lower_first_word(std::string& text) {
  // With no separator find_first_of gives npos, and min turns that into the whole length.
  const size_t word_end = std::min(text.find_first_of(" ,.!?;:"), text.size());
  const std::string_view word(text.data(), word_end);
  // Needed because a lone capital passes the all-lower test below, having no letters after it: "A"
  // does become "a".
  if (word == "I" || word.starts_with("I'")) return;
  if (word.empty() || !std::isupper(static_cast<unsigned char>(word[0]))) return;
  if (!std::all_of(word.begin() + 1, word.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); })) {
    return;
  }
  text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
}

SpeechSpan rest_of_speech(const Phrases& phrases, std::span<const float> prepared, SpeechSpan speech) {
  if (phrases.texts.empty()) return speech;
  // Also keeps the unsigned subtraction below from wrapping round.
  if (phrases.end >= speech.end) return {};
  const SpeechSpan rest = find_speech(prepared.subspan(phrases.end, speech.end - phrases.end));
  if (!rest.heard) return {};
  // find_speech counts from the start of its subspan: with phrases.end at 16000, speech at 800 to
  // 9600 becomes 16800 to 25600.
  return {true, phrases.end + rest.begin, phrases.end + rest.end};
}

// The phrase [begin, end) of prepared.
Result<void> add_text(Phrases& phrases, std::span<const float> prepared, size_t begin, size_t end,
                      const RecognisePhrase& recognise) {
  // On failure phrases is left as it was, with neither text nor language changed.
  auto recognised = recognise(prepared.subspan(begin, end - begin), prepared.first(end));
  if (!recognised) return recognised.error();
  phrases.texts.push_back(std::move(recognised.value().text));
  phrases.language = std::move(recognised.value().language);
  return {};
}

}  // namespace

void GrowingRecording::add(const Recording& more) {
  if (!converter_) converter_ = std::make_unique<SpeechConverter>(more.sample_rate, more.channels);
  const size_t channels = converter_->channels();
  // Only whole frames are converted: of 1025 stereo samples 1024 are taken. The odd one is not
  // counted in consumed_, so the next read from there brings it again.
  const size_t whole = more.samples.size() / channels * channels;
  converter_->convert(std::span(more.samples).first(whole),
                      [this](std::span<const float> out) { prepared_.insert(prepared_.end(), out.begin(), out.end()); });
  consumed_ += whole;
}

Result<void> recognise_finished_phrases(Phrases& phrases, std::span<const float> prepared,
                                        const RecognisePhrase& recognise, const std::function<bool()>& keep_going) {
  // keep_going is asked before each phrase, so a recognition under way is not interrupted.
  while (phrases.end < prepared.size() && keep_going()) {
    const auto rest = prepared.subspan(phrases.end);
    const FinishedPhrase phrase = finished_phrase(rest);
    if (!phrase.found) return {};
    const size_t begin = phrases.end + phrase.begin;
    if (auto added = add_text(phrases, prepared, begin, phrases.end + phrase.end, recognise); !added) {
      return added;
    }
    // Moved only once the text is added, so a failed phrase is found again by a later call. next
    // must be above zero, or the loop would repeat the same phrase.
    phrases.end += phrase.next;
  }
  return {};
}

Result<void> recognise_rest(Phrases& phrases, std::span<const float> prepared, SpeechSpan speech,
                            const RecognisePhrase& recognise) {
  const SpeechSpan rest = rest_of_speech(phrases, prepared, speech);
  if (!rest.heard) return {};
  return add_text(phrases, prepared, rest.begin, rest.end, recognise);
}

std::string joined_phrases(std::span<const std::string> texts) {
  std::string joined;
  for (const std::string& piece : texts) {
    std::string text(trim_white_space(piece));
    if (text.empty()) continue;
    if (!joined.empty()) {
      if (!ends_sentence(joined)) lower_first_word(text);
      joined += ' ';
    }
    joined += text;
  }
  return joined;
}

Result<Transcript> transcribe_by_phrases(std::span<const float> prepared, SpeechSpan speech,
                                          const RecognisePhrase& recognise) {
  constexpr size_t poll_samples = TARGET_SAMPLE_RATE * PHRASE_POLL.count() / 1000;
  Phrases phrases;
  // The bound lets the last step pass the end, and min clamps it: with steps of 1600 and 4000
  // samples the looks are at 1600, 3200 and 4000. A recording of exact steps gets no extra look.
  for (size_t recorded = poll_samples; recorded < prepared.size() + poll_samples; recorded += poll_samples) {
    auto done = recognise_finished_phrases(phrases, prepared.first(std::min(recorded, prepared.size())), recognise,
                                           [] { return true; });
    if (!done) return done.error();
  }
  if (auto rest = recognise_rest(phrases, prepared, speech, recognise); !rest) return rest.error();
  return Transcript{joined_phrases(phrases.texts), phrases.language};
}

}  // namespace sorrelvane
