// Memory before, during and after a 10-minute dictation, in-process, with
// real Whisper weights: the recording goes through the RecordingBuffer as a
// 48 kHz stereo microphone would deliver it (10 ms buffers of speech, looped),
// then the release's pipeline runs as the controller runs it (the recording
// copied, prepared, its speech found and recognised in one pass), then the
// dictation's end (AudioCommand::Release: the recording emptied, the
// allocator trimmed).
//   before: idle with the model loaded, after one short dictation;
//   during: with the recording, its copy and the recognition's result held;
//   after:  once the dictation has ended; the target is after <= 1.1 x before.
//
//   bench/recording_memory_bench.sh [tiny.en|base] [MINUTES] [--keep]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <unistd.h>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/prepare.h"
#include "audio/recording_buffer.h"
#include "audio/voice_activity.h"
#include "speech/transcribe.h"

namespace sorrelvane {
namespace {

constexpr uint32_t DEVICE_RATE = 48000;
constexpr uint16_t DEVICE_CHANNELS = 2;
constexpr std::size_t BUFFER_SAMPLES = DEVICE_RATE / 100 * DEVICE_CHANNELS;

class Quiet : public ModelProgress {
 public:
  void on_model_stage(ModelStage) override {}
  void on_download_progress(uint64_t, uint64_t) override {}
};

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<float> read_floats(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// One dictation of `seconds` of `speech` (48 kHz stereo, looped); the words
// recognised.
std::size_t dictate(const std::vector<float>& speech, double seconds, double& during_mib, bool release) {
  auto& buffer = RecordingBuffer::instance();
  buffer.clear_samples();
  buffer.set_format(DEVICE_RATE, DEVICE_CHANNELS);
  const auto buffers = static_cast<std::size_t>(seconds * 100);
  for (std::size_t i = 0, at = 0; i < buffers; ++i, at = (at + BUFFER_SAMPLES) % (speech.size() - BUFFER_SAMPLES)) {
    on_input_data(std::span(speech).subspan(at, BUFFER_SAMPLES));
  }
  buffer.finish();
  std::size_t words = 0;
  {
    const Recording recording = buffer.read();
    const std::vector<float> prepared = prepare_audio(recording.samples, recording.sample_rate, recording.channels);
    const SpeechSpan speech_span = find_speech(prepared);
    Quiet quiet;
    auto text = transcribe(quiet, std::span(prepared).subspan(speech_span.begin, speech_span.end - speech_span.begin));
    if (!text) std::cerr << "recognition failed: " << text.error().message << "\n";
    for (char c : text ? text.value().text : std::string()) words += c == ' ';
    during_mib = resident_mib();
  }
  if (release) release_recording();
  return words;
}

}  // namespace
}  // namespace sorrelvane

int main(int argc, char** argv) {
  using namespace sorrelvane;
  if (argc < 2) {
    std::cerr << "usage: recording_memory_bench SPEECH_48K_STEREO_F32 [MINUTES] [--keep]\n";
    return 2;
  }
  const std::vector<float> speech = read_floats(argv[1]);
  const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
  // --keep: the dictation's end as it was before Release, for comparison.
  const bool release = !(argc > 3 && std::string(argv[3]) == "--keep");
  double during = 0;
  dictate(speech, 5, during, release);
  const double before = resident_mib();
  const std::size_t words = dictate(speech, minutes * 60, during, release);
  const double after = resident_mib();
  std::printf("| %.0f-minute dictation (%zu words) | before %.0f MiB | during %.0f MiB | after %.0f MiB | after/before %.2f |\n",
              minutes, words, before, during, after, after / before);
}
