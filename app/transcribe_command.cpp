#include "app/transcribe_command.h"

#include <sndfile.h>

#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model_setting.h"
#include "app/settings.h"
#include "audio/prepare.h"
#include "audio/voice_activity.h"
#include "cleanup/clean_text.h"
#include "common/diagnostics.h"
#include "common/result.h"
#include "speech/transcribe.h"

namespace sorrelvane {
namespace {

struct SoundFile {
  std::vector<float> samples;  // interleaved, full scale 1.0
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

Result<SoundFile> read_sound_file(const char* path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) return make_error(std::string(path) + ": " + sf_strerror(nullptr));
  SoundFile sound;
  sound.sample_rate = static_cast<uint32_t>(info.samplerate);
  sound.channels = static_cast<uint16_t>(info.channels);
  sound.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, sound.samples.data(), info.frames);
  sound.samples.resize(static_cast<size_t>(read) * static_cast<size_t>(info.channels));
  sf_close(file);
  return sound;
}

// Without a pill, the one state the model store announces goes to stderr.
class StderrEvents : public platform::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    report(std::string(event) + " " + std::string(payload));
  }
};

}  // namespace

int run_transcribe_command(int argc, char** argv) {
  const bool clean = argc == 4 && std::string_view(argv[3]) == "--clean";
  if (argc != 3 && !clean) {
    std::cerr << "usage: sorrelvane transcribe FILE.wav [--clean]\n";
    return 2;
  }
  auto sound = read_sound_file(argv[2]);
  if (!sound) {
    report(sound.error().message);
    return 1;
  }
  const auto& recording = sound.value();
  const auto samples = prepare_audio(recording.samples, recording.sample_rate, recording.channels);
  // What a dictation of the same sound would recognise: nothing without
  // speech, and only the speech with a little silence around it.
  const SpeechSpan speech = find_speech(samples);
  if (!speech.heard) {
    std::cout << "\n";
    return 0;
  }
  StderrEvents events;
  use_model_from_settings();
  auto text = transcribe(events, std::span<const float>(samples).subspan(speech.begin, speech.end - speech.begin));
  if (!text) {
    report(text.error().message);
    return 1;
  }
  std::string result = std::move(text).value();
  if (clean && !result.empty()) result = clean_text(result, load_tone());
  std::cout << result << "\n";
  return 0;
}

}  // namespace sorrelvane
