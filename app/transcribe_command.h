// `sorrelvane transcribe FILE.wav [--clean]`: runs the recognition half of a
// dictation over a sound file (of at most one hour) and prints the text,
// without the desktop.
#pragma once

namespace sorrelvane {

// argv[1] is "transcribe". Returns the process exit status.
int run_transcribe_command(int argc, char** argv);

}  // namespace sorrelvane
