// What a dictation tells as it runs, for whoever shows it (the pill page, the
// tray). Told from the UI thread and from the dictation's own threads, in the
// order it happens; an observer must not block.
#pragma once

#include <string_view>

#include "cleanup/cleaned_text.h"
#include "delivery/paste_shortcut.h"
#include "speech/model_progress.h"

namespace sorrelvane {

enum class DictationState { Recording, Transcribing, Cleaning, Ready };

// Why a dictation ended without a result, or what the user should know.
enum class DictationNote {
  TooShort,
  NothingHeard,
  TranscriptionFailed,
  RecordingLimit,
  // Why recognition could not run: the model could not be fetched, or its
  // file is damaged (and is being fetched again).
  ModelNotDownloaded,
  ModelDamaged,
  Cancelled,
};

// Every run opens with Recording (a kept recording's paste, with
// Transcribing) and closes with Ready; in between, at most one note, one
// failed paste or one result ends it (the length limit's note may come
// first, and a cancel's "Cancelled" is the last thing told before Ready).
// The model's stages come while the first recognition waits for it.
class DictationObserver : public ModelProgress {
 public:
  virtual void on_state(DictationState state) = 0;
  virtual void on_note(DictationNote note) = 0;
  // The text could not be pasted and waits on the clipboard for the user to
  // paste it with `shortcut`, the one that fits the focused window.
  virtual void on_paste_failed(PasteShortcut shortcut) = 0;
  // The language the text was recognised in ("de"), told just before its
  // result; not told for a model that knows only English.
  virtual void on_language(std::string_view code) { (void)code; }
  // The text delivered, and who cleaned it.
  virtual void on_result(std::string_view text, CleanedBy cleaned_by) = 0;
  // A recording that could not be recognised is kept for a later paste
  // (true), or the kept one is gone (false): pasted, or replaced by words
  // that were delivered.
  virtual void on_kept_recording(bool kept) { (void)kept; }
};

}  // namespace sorrelvane
