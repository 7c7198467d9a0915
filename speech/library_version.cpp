/*
 * Passes on the version string that the whisper library itself reports.
 */
#include "speech/library_version.h"

#include <whisper.h>

namespace sorrelvane {

std::string_view whisper_library_version() { return whisper_version(); }

}  // namespace sorrelvane
