// The languages whisper.cpp's multilingual models recognise, by the codes the
// "language" setting takes, and "auto" for detection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorrelvane {

inline constexpr std::string_view AUTO_LANGUAGE = "auto";

struct SpeechLanguage {
  std::string code;  // "de", as the setting and whisper.cpp write it
  std::string name;  // "german", as whisper.cpp names it
};

// Every language whisper.cpp knows, in its own order (by how much of its
// training each had): the list a language choice offers after "auto".
std::vector<SpeechLanguage> speech_languages();

// Whether code is "auto" or one of speech_languages()' codes.
bool is_speech_language(std::string_view code);

}  // namespace sorrelvane
