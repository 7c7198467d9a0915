// The dictation as the user sees it: its events go on to the pill, and the
// tray follows it too: its icon shows while the microphone is open, and each
// delivered text joins the "Recent" submenu.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "dictation/observer.h"
#include "dictation/page_events.h"
#include "platform/shell.h"

namespace sorrelvane {

// What else follows the dictation, on the thread that tells it (any): the
// microphone opening and closing (the level meter, the sounds), and each
// delivered text (the history).
struct DictationFollowers {
  std::function<void(bool open)> microphone;
  std::function<void(std::string_view text)> delivered;
};

class TrayFollowingDictation final : public DictationObserver {
 public:
  // Each delivered text joins the state's recent ones, which the tray follows;
  // after_state runs on the UI thread after each state.
  TrayFollowingDictation(platform::Shell& shell, AppState& state, std::function<void()> after_state = {},
                         DictationFollowers followers = {})
      : shell_(shell),
        state_(state),
        page_(shell),
        after_state_(std::move(after_state)),
        followers_(std::move(followers)) {}
  // Any thread: tells the page, then hands the tray's part to the UI thread.
  void on_state(DictationState state) override;
  void on_note(DictationNote note) override;
  void on_paste_failed(PasteShortcut shortcut) override;
  void on_language(std::string_view code) override;
  void on_result(std::string_view text, CleanedBy cleaned_by) override;
  void on_model_stage(ModelStage stage) override;
  void on_download_progress(uint64_t received, uint64_t total) override;
  void on_kept_recording(bool kept) override;

 private:
  void show_icon(platform::TrayIcon icon);

  platform::Shell& shell_;
  AppState& state_;
  PageEvents page_;
  std::function<void()> after_state_;
  const DictationFollowers followers_;
  std::atomic<platform::TrayIcon> icon_{platform::TrayIcon::Idle};
};

}  // namespace sorrelvane
