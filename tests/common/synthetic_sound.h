// Sounds for the voice-activity tests, mono at 16 kHz, made from a fixed seed.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace sorrelvane {

inline constexpr float SOUND_RATE = 16000.0f;

inline size_t sample_count(float seconds) { return static_cast<size_t>(seconds * SOUND_RATE); }

// Vowel-like syllables: a 140 Hz voice with falling harmonics, 200 ms on and
// 80 ms off, after `lead` seconds of silence.
inline std::vector<float> voiced_syllables(float seconds, float lead = 0.3f, float level = 0.2f) {
  std::vector<float> samples(sample_count(lead + seconds));
  for (size_t i = sample_count(lead); i < samples.size(); ++i) {
    const float t = static_cast<float>(i) / SOUND_RATE;
    if (std::fmod(t - lead, 0.28f) >= 0.2f) continue;
    float v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2.0f * static_cast<float>(M_PI) * 140.0f * h * t) / h;
    samples[i] = level * v / 2.0f;
  }
  return samples;
}

// Steady hiss at about -40 dBFS, as from a fan or a noisy room.
inline std::vector<float> room_noise(float seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> samples(sample_count(seconds));
  for (auto& s : samples) s = noise(rng);
  return samples;
}

// A cough: a loud burst of noise that dies away within 300 ms, in silence.
inline std::vector<float> cough(float seconds) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> samples(sample_count(seconds));
  const size_t start = samples.size() / 3;
  for (size_t i = 0; i < sample_count(0.3f) && start + i < samples.size(); ++i) {
    samples[start + i] = noise(rng) * std::exp(-static_cast<float>(i) / SOUND_RATE / 0.08f);
  }
  return samples;
}

// a, then b mixed in sample by sample (b may be shorter).
inline std::vector<float> mixed(std::vector<float> a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
  return a;
}

}  // namespace sorrelvane
