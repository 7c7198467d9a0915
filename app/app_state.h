// The one piece of state shared by the shell, the page commands and the
// dictation controller. Created once at start-up; lives until the process ends.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/change_notice.h"
#include "app/recent_results.h"
#include "cleanup/cleanup_choice.h"
#include "dictation/key_mode.h"
#include "dictation/replacements.h"
#include "platform/audio_input.h"

namespace sorrelvane {

using Tone = std::string;

// The language recognition is told and the user's own words, as the settings
// keep them ("language", "vocabulary", "replacements").
struct SpeechChoices {
  std::string language = "auto";  // "auto" or a whisper.cpp language code
  std::vector<std::string> vocabulary{};
  std::vector<Replacement> replacements{};
  bool operator==(const SpeechChoices&) const = default;
};

class AppState {
 public:
  explicit AppState(Tone tone, std::string microphone = {}, CleanupChoice cleanup = {})
      : tone_(std::move(tone)), microphone_(std::move(microphone)), cleanup_(std::move(cleanup)) {}

  // Raised after every change of what the tray shows: the recent texts, the
  // microphone and the devices, the cleanup.
  ChangeNotice tray_changed;

  // The last delivered texts, newest first. Any thread.
  void add_recent(std::string text) {
    recent_.add(std::move(text));
    tray_changed.raise();
  }
  void clear_recent() {
    recent_.clear();
    tray_changed.raise();
  }
  std::vector<std::string> copy_recent() const { return recent_.list(); }

  Tone copy_tone() const {
    std::lock_guard lock(tone_mutex_);
    return tone_;
  }
  void replace_tone(Tone tone) {
    std::lock_guard lock(tone_mutex_);
    tone_ = std::move(tone);
  }

  // The input device the next recording uses, by name; "" for the default.
  // The capture thread copies it on every Start.
  std::string copy_microphone() const {
    std::lock_guard lock(microphone_mutex_);
    return microphone_;
  }
  void replace_microphone(std::string name) {
    {
      std::lock_guard lock(microphone_mutex_);
      microphone_ = std::move(name);
    }
    tray_changed.raise();
  }

  // The cleanup the next dictation gets, as saved (SORRELVANE_API not applied).
  CleanupChoice copy_cleanup() const {
    std::lock_guard lock(cleanup_mutex_);
    return cleanup_;
  }
  void replace_cleanup(CleanupChoice choice) {
    {
      std::lock_guard lock(cleanup_mutex_);
      cleanup_ = std::move(choice);
    }
    tray_changed.raise();
  }

  // The language and words the next recognition and the next dictation's
  // replacements use. Any thread.
  SpeechChoices copy_speech_choices() const {
    std::lock_guard lock(speech_mutex_);
    return speech_;
  }
  void replace_speech_choices(SpeechChoices choices) {
    std::lock_guard lock(speech_mutex_);
    speech_ = std::move(choices);
  }

  // Whether a recording that could not be recognised is kept for "Paste
  // last recording". Any thread.
  bool recording_kept() const { return recording_kept_; }
  void set_recording_kept(bool kept) {
    if (recording_kept_.exchange(kept) != kept) tray_changed.raise();
  }

  // How the dictation key is used, from its next edge on. Any thread.
  KeyMode key_mode() const { return key_mode_.load(); }
  void replace_key_mode(KeyMode mode) {
    key_mode_.store(mode);
    tray_changed.raise();
  }

  // The speech model the next start loads, as saved ("" while none is: the
  // one this run uses). This run's model may differ. UI thread only.
  const std::string& saved_model() const { return saved_model_; }
  void replace_saved_model(std::string name) { saved_model_ = std::move(name); }

  // The input devices there are now, as the tray lists them, and the one the
  // default is. UI thread only.
  const std::vector<platform::InputSource>& input_sources() const { return input_sources_; }
  const platform::InputSource& default_input_source() const { return default_input_source_; }
  void replace_input_sources(std::vector<platform::InputSource> sources, platform::InputSource default_source = {}) {
    for (const auto& source : sources) described_[source.name] = source.description;
    if (sources == input_sources_ && default_source == default_input_source_) return;
    input_sources_ = std::move(sources);
    default_input_source_ = std::move(default_source);
    tray_changed.raise();
  }
  // A device by the description it was last listed with in this run, else by
  // its name. UI thread only.
  std::string describe_input_source(const std::string& name) const {
    auto found = described_.find(name);
    return found == described_.end() ? name : found->second;
  }

 private:
  mutable std::mutex tone_mutex_;
  Tone tone_;
  mutable std::mutex microphone_mutex_;
  std::string microphone_;
  mutable std::mutex cleanup_mutex_;
  CleanupChoice cleanup_;
  mutable std::mutex speech_mutex_;
  SpeechChoices speech_;
  RecentResults recent_;
  std::atomic<bool> recording_kept_{false};
  std::string saved_model_;
  std::vector<platform::InputSource> input_sources_;
  platform::InputSource default_input_source_;
  std::map<std::string, std::string> described_;
  std::atomic<KeyMode> key_mode_{KeyMode::Hold};
};

}  // namespace sorrelvane
