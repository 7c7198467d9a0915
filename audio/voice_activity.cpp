/*
 * Cuts the samples into whole frames, measures each one's level and zero crossings, and classifies
 * them all against one threshold drawn from the same samples. The search for the speech in a
 * recording and the search for its first finished phrase both start from that classification.
 * Nothing is kept between calls, so a frame may be judged differently once later samples shift the
 * background.
 */
#include "audio/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace sorrelvane {
namespace {

struct FrameMeasure {
  float level_db = 0;
  float crossings = 0;  // per sample
};

// Level and zero crossings around the frame's mean, so that a constant
// offset from the device counts as neither.
FrameMeasure measure_frame(std::span<const float> frame) {
  double sum = 0;
  for (float v : frame) sum += v;
  const double mean = sum / static_cast<double>(frame.size());
  double energy = 0;
  size_t crossings = 0;
  // Starting from the first sample's own sign keeps that sample from counting as a crossing. The
  // frame must not be empty.
  bool was_negative = frame[0] - mean < 0;
  for (float v : frame) {
    const double centred = v - mean;
    energy += centred * centred;
    const bool negative = centred < 0;
    crossings += negative != was_negative;
    was_negative = negative;
  }
  const double rms = std::sqrt(energy / static_cast<double>(frame.size()));
  // The 1e-10 keeps the logarithm finite: an all-zero frame comes out at -200 dB.
  return {static_cast<float>(20.0 * std::log10(rms + 1e-10)),
          static_cast<float>(crossings) / static_cast<float>(frame.size())};
}

// The level that a tenth of the frames stay below: the recording's
// background, since a dictation has gaps between its words.
float background_db(const std::vector<FrameMeasure>& measures) {
  std::vector<float> levels;
  levels.reserve(measures.size());
  for (const auto& m : measures) levels.push_back(m.level_db);
  // With 100 frames this is index 10, the eleventh lowest level; with fewer than ten it is the
  // lowest.
  const auto tenth = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 10);
  std::nth_element(levels.begin(), tenth, levels.end());
  return *tenth;
}

}  // namespace

std::vector<FrameActivity> frame_activity(std::span<const float> samples) {
  const size_t count = samples.size() / VAD_FRAME_SAMPLES;
  if (count == 0) return {};
  std::vector<FrameMeasure> measures;
  measures.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    measures.push_back(measure_frame(samples.subspan(i * VAD_FRAME_SAMPLES, VAD_FRAME_SAMPLES)));
  }
  // A background of -45 dB gives a threshold of -35 dB; one of -70 dB leaves the floor of -50 dB
  // in force.
  const float threshold = std::max(VAD_ABSOLUTE_FLOOR_DB, background_db(measures) + VAD_ABOVE_BACKGROUND_DB);
  std::vector<FrameActivity> activity;
  activity.reserve(count);
  for (const auto& m : measures) {
    const bool active = m.level_db >= threshold;
    activity.push_back({active, active && m.crossings <= VAD_VOICED_MAX_CROSSINGS});
  }
  return activity;
}

SpeechSpan find_speech(std::span<const float> samples) {
  const auto activity = frame_activity(samples);
  const auto voiced = std::count_if(activity.begin(), activity.end(), [](const auto& f) { return f.voiced; });
  // A voiced frame is also active, so past this check both searches below find a frame.
  if (static_cast<size_t>(voiced) < VAD_MIN_VOICED_FRAMES) return {};
  const auto is_active = [](const FrameActivity& f) { return f.active; };
  const auto first = std::find_if(activity.begin(), activity.end(), is_active);
  const auto last = std::find_if(activity.rbegin(), activity.rend(), is_active);
  const size_t begin = static_cast<size_t>(first - activity.begin()) * VAD_FRAME_SAMPLES;
  // The distance to rend is one past the last active frame: if that is frame 6, the result is 7
  // frames, or 3360 samples.
  const size_t end = static_cast<size_t>(activity.rend() - last) * VAD_FRAME_SAMPLES;
  return {true, begin - std::min(begin, VAD_SPEECH_PADDING), std::min(samples.size(), end + VAD_SPEECH_PADDING)};
}

FinishedPhrase finished_phrase(std::span<const float> samples) {
  const auto activity = frame_activity(samples);
  const auto first = std::find_if(activity.begin(), activity.end(), [](const FrameActivity& f) { return f.active; });
  // With no active frame this equals the frame count, and the loop below does not run.
  const size_t start = static_cast<size_t>(first - activity.begin());
  const size_t begin = start * VAD_FRAME_SAMPLES - std::min(start * VAD_FRAME_SAMPLES, VAD_SPEECH_PADDING);
  size_t voiced = 0;
  size_t quiet = 0;
  for (size_t i = start; i < activity.size(); ++i) {
    voiced += activity[i].voiced;
    quiet = activity[i].active ? 0 : quiet + 1;
    if (quiet < VAD_PHRASE_PAUSE_FRAMES) continue;
    // If frames 120 to 127 are quiet, i is 127 and quiet is 8, so the pause starts at 120 * 480 =
    // 57600 and the returned end is 61440.
    const size_t pause_start = (i + 1 - quiet) * VAD_FRAME_SAMPLES;
    // After a pause that comes too early, begin and voiced are kept, so the phrase grows across
    // it. The length tested includes the padding in front.
    if (voiced >= VAD_MIN_VOICED_FRAMES && pause_start - begin >= VAD_MIN_PHRASE_SAMPLES) {
      return {true, begin, (i + 1) * VAD_FRAME_SAMPLES, pause_start};
    }
  }
  return {};
}

}  // namespace sorrelvane
