// Sorrelvane: hold Alt+Space anywhere, speak, release.
#include <cstdio>
#include <string_view>

#include "app/key_verbs.h"
#include "app/startup.h"
#include "app/transcribe_command.h"

namespace {

constexpr const char* USAGE =
    "usage: sorrelvane [--hotkey CHORD]           start the dictation utility; CHORD (\"Ctrl+Alt+Space\",\n"
    "                                             \"F9\") replaces the saved hot key for this run\n"
    "       sorrelvane transcribe FILE [--clean]  print the text of a sound file\n"
    "       sorrelvane press | release            tell the running instance the dictation key went\n"
    "                                             down or up (bind these where it cannot see the key)\n"
    "       sorrelvane toggle                     the same for a key that gives only presses: one\n"
    "                                             starts a dictation, the next ends it\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "transcribe") return sorrelvane::run_transcribe_command(argc, argv);
  if (auto verb = sorrelvane::key_verb_command(command); verb && argc == 2)
    return sorrelvane::run_key_verb(command, *verb);
  if (command == "--help" || command == "-h") {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (command == "--hotkey" && argc == 3) return sorrelvane::run_sorrelvane({.chord = argv[2]});
  if (!command.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  return sorrelvane::run_sorrelvane();
}
