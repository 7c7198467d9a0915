#include "app/transcribe_command.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cleanup_service.h"
#include "app/cleanup_setting.h"
#include "app/command_line.h"
#include "app/model_setting.h"
#include "app/settings.h"
#include "audio/prepare.h"
#include "audio/voice_activity.h"
#include "cleanup/clean.h"
#include "common/diagnostics.h"
#include "common/result.h"
#include "common/text.h"
#include "dictation/page_events.h"
#include "dictation/phrases.h"
#include "dictation/replacements.h"
#include "speech/transcribe.h"

namespace sorrelvane {
namespace {

// The longest sound file taken: one hour, which is 57.6 million samples
// (230 MB) once converted to 16 kHz.
constexpr uint64_t MAX_FILE_SECONDS = 3600;
constexpr sf_count_t PIECE_FRAMES = 4096;  // at most 16 MB even with 1024 channels

// A sound file as mono samples at its own rate.
struct SoundFile {
  std::vector<float> mono;  // full scale 1.0
  uint32_t sample_rate = 0;
};

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

Error too_long(const char* path) { return make_error(std::string(path) + ": longer than one hour"); }

// Read in pieces, each averaged to mono as it comes, so memory follows the
// sound actually read, never the length the header claims; the length at
// 16 kHz is checked before anything is converted.
Result<SoundFile> read_sound_file(const char* path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path, SFM_READ, &info));
  if (!file) return make_error(std::string(path) + ": " + sf_strerror(nullptr));
  if (info.samplerate <= 0 || info.channels <= 0) return make_error(std::string(path) + ": no sample rate");
  const uint64_t max_frames = MAX_FILE_SECONDS * static_cast<uint64_t>(info.samplerate);
  // SF_COUNT_MAX stands for a length the file does not state (a streamed FLAC).
  const bool length_known = info.frames >= 0 && info.frames != SF_COUNT_MAX;
  if (length_known && static_cast<uint64_t>(info.frames) > max_frames) return too_long(path);
  SoundFile sound;
  sound.sample_rate = static_cast<uint32_t>(info.samplerate);
  const auto channels = static_cast<uint16_t>(info.channels);
  if (length_known) sound.mono.reserve(static_cast<size_t>(info.frames));
  std::vector<float> piece(static_cast<size_t>(PIECE_FRAMES) * channels);
  for (sf_count_t read; (read = sf_readf_float(file.get(), piece.data(), PIECE_FRAMES)) > 0;) {
    if (sound.mono.size() + static_cast<uint64_t>(read) > max_frames) return too_long(path);
    const auto mono = downmix_to_mono(std::span(piece).first(static_cast<size_t>(read) * channels), channels);
    sound.mono.insert(sound.mono.end(), mono.begin(), mono.end());
  }
  return sound;
}

// Without a pill, the one state the model store announces goes to stderr.
class StderrEvents : public platform::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    report(std::string(event) + " " + std::string(payload));
  }
};

// The options after the file: --clean, --phrases, each at most once.
struct TranscribeOptions {
  bool clean = false;
  bool phrases = false;
};

// The options, or the word that is not one of them (or comes twice).
Result<TranscribeOptions> transcribe_options(int argc, char** argv) {
  TranscribeOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string_view option(argv[i]);
    bool& flag = option == "--clean" ? options.clean : options.phrases;
    if ((option != "--clean" && option != "--phrases") || flag)
      return make_error("transcribe: unexpected \"" + std::string(option) + "\"");
    flag = true;
  }
  return options;
}

// Prints the transcript's line. With SIGPIPE ignored, a reader that went
// away (or a full disk) shows only as a failed write: the text is lost, so
// the user hears of it. The exit status: 0, or 1 after one line.
int print_line(const std::string& text) {
  const std::string line = text + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0) return 0;
  report(std::string("transcribe: standard output: ") + std::strerror(errno));
  return 1;
}

}  // namespace

int run_transcribe_command(int argc, char** argv) {
  if (argc < 3) return refuse_command_line("transcribe needs a FILE");
  const auto parsed = transcribe_options(argc, argv);
  if (!parsed) return refuse_command_line(parsed.error().message);
  const TranscribeOptions& options = parsed.value();
  auto sound = read_sound_file(argv[2]);
  if (!sound) {
    report(sound.error().message);
    return 1;
  }
  const auto samples = prepare_audio(sound.value().mono, sound.value().sample_rate, 1);
  sound.value().mono = {};
  // What a dictation of the same sound would recognise: nothing without
  // speech, and only the speech with a little silence around it.
  const SpeechSpan speech = find_speech(samples);
  if (!speech.heard) return print_line("");
  StderrEvents events;
  PageEvents page(events);
  const Settings settings = load_settings();
  use_model_from_settings(settings);
  const SpeechChoices choices = speech_choices_from(settings);
  const RecognitionOptions recognition{.language = choices.language, .vocabulary = choices.vocabulary};
  const RecognisePhrase recognise = [&page, &recognition](std::span<const float> part, std::span<const float> so_far) {
    return transcribe(page, part, recognition, so_far);
  };
  const std::span<const float> spoken = std::span<const float>(samples).subspan(speech.begin, speech.end - speech.begin);
  auto heard = options.phrases ? transcribe_by_phrases(samples, speech, recognise) : recognise(spoken, spoken);
  if (!heard) {
    report(heard.error().message);
    return 1;
  }
  // As in a dictation: the language told on standard error as the pill is
  // told it, the replacements before the cleanup and after it.
  if (!heard.value().language.empty()) page.on_language(heard.value().language);
  std::string result = apply_replacements(heard.value().text, choices.replacements);
  if (options.clean && !result.empty()) {
    // As a dictation would be cleaned; a local service started for it ends with it.
    LocalCleanupService local;
    result = clean(result, settings.tone.value_or(DEFAULT_TONE), saved_cleanup_choice(settings), [&local] { return local.address(); }).text;
    result = apply_replacements(result, choices.replacements);
  }
  // Nothing from the model or the service may drive the terminal.
  return print_line(deliverable_text(result));
}

}  // namespace sorrelvane
