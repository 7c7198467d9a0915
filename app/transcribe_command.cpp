#include "app/transcribe_command.h"

#include <sndfile.h>

#include <algorithm>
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
#include "common/files.h"
#include "common/result.h"
#include "common/text.h"
#include "dictation/page_events.h"
#include "dictation/phrases.h"
#include "dictation/replacements.h"
#include "speech/model_store.h"
#include "speech/transcribe.h"

namespace sorrelvane {
namespace {

// The longest sound file taken: one hour, which is 57.6 million samples
// (230 MB) once converted to 16 kHz.
constexpr uint64_t MAX_FILE_SECONDS = 3600;
constexpr sf_count_t PIECE_FRAMES = 4096;  // at most 16 MB even with 1024 channels

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

Error too_long(const char* path) { return make_error(std::string(path) + ": longer than one hour"); }

// libsndfile reads through the regular file opened (a FIFO or a device at
// the path is refused, never waited on).
struct OpenSound {
  InputFile file;
  sf_count_t offset = 0;
};

SF_VIRTUAL_IO virtual_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* data) { return static_cast<sf_count_t>(static_cast<OpenSound*>(data)->file.size()); };
  io.seek = [](sf_count_t offset, int whence, void* data) {
    auto& sound = *static_cast<OpenSound*>(data);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? sound.offset
                                                 : static_cast<sf_count_t>(sound.file.size());
    sound.offset = std::max<sf_count_t>(base + offset, 0);
    return sound.offset;
  };
  io.read = [](void* into, sf_count_t count, void* data) -> sf_count_t {
    auto& sound = *static_cast<OpenSound*>(data);
    const auto read = sound.file.read_at(static_cast<uint64_t>(sound.offset), static_cast<char*>(into),
                                         static_cast<size_t>(count));
    if (!read) return 0;
    sound.offset += static_cast<sf_count_t>(read.value());
    return static_cast<sf_count_t>(read.value());
  };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* data) { return static_cast<OpenSound*>(data)->offset; };
  return io;
}

// Read and converted to 16 kHz mono in pieces, so memory follows the sound
// actually read at 16 kHz, never the length the header claims nor the
// file's own rate and channel count; the length is checked before anything
// is converted.
Result<std::vector<float>> read_sound_file(const char* path) {
  auto opened = InputFile::open(path);
  if (!opened) return opened.error();
  OpenSound sound{std::move(opened).value()};
  SF_VIRTUAL_IO io = virtual_io();
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &sound));
  if (!file) return make_error(std::string(path) + ": " + sf_strerror(nullptr));
  if (info.samplerate <= 0 || info.channels <= 0) return make_error(std::string(path) + ": no sample rate");
  const uint64_t max_frames = MAX_FILE_SECONDS * static_cast<uint64_t>(info.samplerate);
  // SF_COUNT_MAX stands for a length the file does not state (a streamed FLAC).
  const bool length_known = info.frames >= 0 && info.frames != SF_COUNT_MAX;
  if (length_known && static_cast<uint64_t>(info.frames) > max_frames) return too_long(path);
  SpeechConverter converter(static_cast<uint32_t>(info.samplerate), static_cast<uint16_t>(info.channels));
  if (!converter.usable()) return make_error(std::string(path) + ": sample rate not supported");
  std::vector<float> prepared;
  const auto keep = [&prepared](std::span<const float> out) { prepared.insert(prepared.end(), out.begin(), out.end()); };
  std::vector<float> piece(static_cast<size_t>(PIECE_FRAMES) * converter.channels());
  uint64_t frames = 0;
  for (sf_count_t read; (read = sf_readf_float(file.get(), piece.data(), PIECE_FRAMES)) > 0;) {
    frames += static_cast<uint64_t>(read);
    if (frames > max_frames) return too_long(path);
    converter.convert(std::span(piece).first(static_cast<size_t>(read) * converter.channels()), keep);
  }
  converter.finish(keep);
  return prepared;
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
  stop_model_downloads_on_signals();
  if (argc < 3) return refuse_command_line("transcribe needs a FILE");
  const auto parsed = transcribe_options(argc, argv);
  if (!parsed) return refuse_command_line(parsed.error().message);
  const TranscribeOptions& options = parsed.value();
  auto sound = read_sound_file(argv[2]);
  if (!sound) {
    report(sound.error().message);
    return 1;
  }
  const std::vector<float> samples = std::move(sound).value();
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
