// whisper.cpp's and ggml's own diagnostics (some 35 lines for each model
// load) go through the program's trace instead of straight to standard
// error, so that standard error keeps one "sorrelvane: " line per problem.
#pragma once

namespace sorrelvane {

// Idempotent; call before the first use of whisper.cpp.
void send_recognition_logs_to_trace();

}  // namespace sorrelvane
