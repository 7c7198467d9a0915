// The hot-key handler must never block the UI thread: a press is an atomic
// exchange, posts and an emission; a release posts to the dictation worker.
#include <benchmark/benchmark.h>

#include "audio/audio_command.h"
#include "common/channel.h"
#include "dictation/controller.h"
#include "dictation/page_events.h"

namespace sorrelvane {
namespace {

class NullEvents : public platform::EventSink {
 public:
  void emit(std::string_view, std::string_view) override {}
};

// A controller whose steps do next to nothing: recordings and transcripts come back empty and
// cleanup returns the raw text. Two steps capture this, so a Bench must stay at the address where
// it was made.
struct Bench {
  std::pair<Sender<AudioCommand>, Receiver<AudioCommand>> channel = make_channel<AudioCommand>();
  NullEvents events;
  PageEvents page{events};
  // Declared last, so that it is built after the page and channel it uses and destroyed before
  // them.
  Dictation dictation{page,
                      DictationSteps{
                          [](size_t) { return Recording{}; },
                          [] { return uint64_t{0}; },
                          [](std::span<const float>, uint32_t, uint16_t) { return std::vector<float>{}; },
                          [] { return false; },
                          [](ModelProgress&, std::span<const float>, std::span<const float>) -> Result<Transcript> { return Transcript{}; },
                          [] { return CleanupChoice{}; },
                          [](const std::string& raw, const std::string&, const CleanupChoice&) {
                            return CleanedText{raw, CleanedBy::Rules};
                          },
                          [](const std::string&) { return Delivered{}; },
                          [this] { channel.first.send(AudioCommand::Start); },
                          [this] { channel.first.send(AudioCommand::Stop); },
                          [] { return std::string("auto"); },
                      }};
};

void BM_Press(benchmark::State& s) {
  // Static: one controller serves all repetitions, and building it falls outside the timed loop.
  static Bench bench;
  for (auto _ : s) {
    s.PauseTiming();
    // Put back while the clock is stopped, so that the store is not counted in the press.
    bench.dictation.busy.store(false);
    s.ResumeTiming();
    on_dictation_shortcut(bench.dictation, platform::KeyState::Pressed);
  }
}

void BM_Release(benchmark::State& s) {
  static Bench bench;
  for (auto _ : s) {
    s.PauseTiming();
    // No press is made here, so the flag is set by hand, untimed, before each release.
    bench.dictation.awaiting_release.store(true);
    s.ResumeTiming();
    on_dictation_shortcut(bench.dictation, platform::KeyState::Released);
  }
}

// The count is fixed: 5 * 20000 = 100000 presses on one controller, reported only as statistics
// over the repetitions.
BENCHMARK(BM_Press)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Release)->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sorrelvane

BENCHMARK_MAIN();
