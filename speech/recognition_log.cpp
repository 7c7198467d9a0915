#include "speech/recognition_log.h"

#include <whisper.h>

#include <string>

#include "common/trace.h"

namespace sorrelvane {
namespace {

// The libraries hand over pieces of lines (a continuation carries on the one
// before); a whole line becomes one trace line. Each thread builds its own.
void on_library_log(ggml_log_level, const char* text, void*) {
  thread_local std::string line;
  if (!text) return;
  for (const char* c = text; *c; ++c) {
    if (*c != '\n') {
      line += *c;
      continue;
    }
    trace("whisper: " + line);
    line.clear();
  }
}

}  // namespace

void send_recognition_logs_to_trace() {
  static const bool installed = [] {
    whisper_log_set(on_library_log, nullptr);
    ggml_log_set(on_library_log, nullptr);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace sorrelvane
