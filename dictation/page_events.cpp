/*
 * Turns each dictation callback into one or two calls on the page's event sink, made before the
 * callback returns. Enums pass through fixed tables to become words, and text of every kind then
 * goes through emit_string; the download counts alone are sent as a JSON object. Nothing is
 * remembered between calls, so the page sees events in the order the callbacks are made.
 */
#include "dictation/page_events.h"

#include <string>

#include <nlohmann/json.hpp>

namespace sorrelvane {
namespace {

std::string_view state_name(DictationState state) {
  switch (state) {
    case DictationState::Recording: return "recording";
    case DictationState::Transcribing: return "transcribing";
    case DictationState::Cleaning: return "cleaning";
    case DictationState::Ready: return "ready";
  }
  // Reached only by a value outside the enumerators, which a cast can produce; the page then gets
  // a name it already knows.
  return "ready";
}

std::string_view note_text(DictationNote note) {
  switch (note) {
    case DictationNote::TooShort: return "Too short \u2014 hold while you speak.";
    case DictationNote::NothingHeard: return "Didn't catch anything.";
    case DictationNote::TranscriptionFailed: return "Transcription failed.";
    case DictationNote::RecordingLimit: return "Recording stopped at 10 minutes.";
    case DictationNote::ModelNotDownloaded: return "Speech model not downloaded \u2014 check the network";
    case DictationNote::ModelDamaged: return "Speech model damaged \u2014 downloading it again";
    case DictationNote::Cancelled: return "Cancelled";
  }
  return "";
}

// Once loaded, recognition goes on: the pill shows it transcribing.
std::string_view stage_name(ModelStage stage) {
  switch (stage) {
    case ModelStage::Downloading: return "loading-model";
    case ModelStage::Reading: return "reading-model";
    case ModelStage::Ready: return "transcribing";
  }
  return "transcribing";
}

}  // namespace

void PageEvents::emit_string(std::string_view event, std::string_view text) {
  // JSON quotes and escapes the text, so say "hi" goes out as "say \"hi\"". UTF-8 is left
  // unescaped, and a malformed byte becomes U+FFFD; with the library's default handler, dump would
  // throw on it.
  page_.emit(event, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PageEvents::on_state(DictationState state) { emit_string("sv-state", state_name(state)); }

void PageEvents::on_note(DictationNote note) { emit_string("sv-note", note_text(note)); }

void PageEvents::on_paste_failed(PasteShortcut shortcut) {
  emit_string("sv-note", "Copied to clipboard \u2014 press " + std::string(shortcut_name(shortcut)) + " to paste.");
}

void PageEvents::on_language(std::string_view code) { emit_string("sv-language", code); }

void PageEvents::on_result(std::string_view text, CleanedBy cleaned_by) {
  // The pill marks the result that follows as not the service's rewrite, with
  // the words it shows after "Pasted · ".
  if (cleaned_by == CleanedBy::RulesInsteadOfService) emit_string("sv-uncleaned", "cleaned on this machine");
  emit_string("sv-result", text);
}

void PageEvents::on_model_stage(ModelStage stage) { emit_string("sv-state", stage_name(stage)); }

void PageEvents::on_download_progress(uint64_t received, uint64_t total) {
  // The nested pairs make an object, such as {"received":512,"total":2048}. Its keys are plain
  // ASCII and its values numbers, so the default dump has no malformed text to meet.
  page_.emit("sv-download", nlohmann::json{{"received", received}, {"total", total}}.dump());
}

}  // namespace sorrelvane
