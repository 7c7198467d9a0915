/*
 * Walks whisper.cpp's own language table by id, so the list offered and the codes accepted cannot
 * drift apart.
 */
#include "speech/languages.h"

#include <whisper.h>

namespace sorrelvane {

std::vector<SpeechLanguage> speech_languages() {
  std::vector<SpeechLanguage> languages;
  // The maximum id is itself a valid language, hence <= rather than <.
  for (int id = 0; id <= whisper_lang_max_id(); ++id) {
    const char* code = whisper_lang_str(id);
    const char* name = whisper_lang_str_full(id);
    if (code && name) languages.push_back({code, name});
  }
  return languages;
}

bool is_speech_language(std::string_view code) {
  if (code == AUTO_LANGUAGE) return true;
  for (int id = 0; id <= whisper_lang_max_id(); ++id) {
    const char* known = whisper_lang_str(id);
    if (known && code == known) return true;
  }
  return false;
}

}  // namespace sorrelvane
