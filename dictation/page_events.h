// A dictation as the pill page hears it: each observation becomes the named
// event with the JSON payload the page listens for ("sv-state", "sv-note",
// "sv-uncleaned", "sv-language", "sv-result", "sv-download").
#pragma once

#include "dictation/observer.h"
#include "platform/events.h"

namespace sorrelvane {

class PageEvents final : public DictationObserver {
 public:
  explicit PageEvents(platform::EventSink& page) : page_(page) {}

  void on_state(DictationState state) override;
  void on_note(DictationNote note) override;
  void on_paste_failed(PasteShortcut shortcut) override;
  void on_language(std::string_view code) override;
  void on_result(std::string_view text, CleanedBy cleaned_by) override;
  void on_model_stage(ModelStage stage) override;
  void on_download_progress(uint64_t received, uint64_t total) override;

 private:
  void emit_string(std::string_view event, std::string_view text);

  platform::EventSink& page_;
};

}  // namespace sorrelvane
