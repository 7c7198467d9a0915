#include "app/tray_events.h"

#include <string>

namespace sorrelvane {

// The microphone is open from Recording until the next state or note.
void TrayFollowingDictation::on_state(DictationState state) {
  page_.on_state(state);
  show_icon(state == DictationState::Recording ? platform::TrayIcon::Recording : platform::TrayIcon::Idle);
  if (after_state_) shell_.dispatch(after_state_);
}

void TrayFollowingDictation::on_note(DictationNote note) {
  page_.on_note(note);
  show_icon(platform::TrayIcon::Idle);
}

void TrayFollowingDictation::on_paste_failed(PasteShortcut shortcut) {
  page_.on_paste_failed(shortcut);
  show_icon(platform::TrayIcon::Idle);
}

void TrayFollowingDictation::on_model_stage(ModelStage stage) {
  page_.on_model_stage(stage);
  show_icon(platform::TrayIcon::Idle);
}

void TrayFollowingDictation::on_download_progress(uint64_t received, uint64_t total) {
  page_.on_download_progress(received, total);
}

void TrayFollowingDictation::on_language(std::string_view code) { page_.on_language(code); }

// Kept before the pages hear of it: the Preferences window asks for the
// recent results (or the history) as "sv-result" arrives.
void TrayFollowingDictation::on_result(std::string_view text, CleanedBy cleaned_by) {
  state_.add_recent(std::string(text));
  if (followers_.delivered) followers_.delivered(text);
  page_.on_result(text, cleaned_by);
}

// The tray offers the kept recording's paste while there is one.
void TrayFollowingDictation::on_kept_recording(bool kept) { state_.set_recording_kept(kept); }

// The icon shows the microphone open, so it changes exactly when the
// microphone does.
void TrayFollowingDictation::show_icon(platform::TrayIcon icon) {
  if (icon_.exchange(icon) == icon) return;
  if (followers_.microphone) followers_.microphone(icon == platform::TrayIcon::Recording);
  shell_.dispatch([&shell = shell_, icon] { (void)shell.set_tray_icon(icon); });
}

}  // namespace sorrelvane
