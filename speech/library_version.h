// The version of the speech-recognition library linked into this program.
#pragma once

#include <string_view>

namespace sorrelvane {

// whisper.cpp's own answer, so a program built against another copy reports that copy.
std::string_view whisper_library_version();

}  // namespace sorrelvane
