// Sorrelvane: hold Alt+Space anywhere, speak, release.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/key_verbs.h"
#include "app/shell_config.h"
#include "app/startup.h"
#include "app/command_line.h"
#include "app/settings.h"
#include "app/transcribe_command.h"
#include "speech/library_version.h"

namespace {

// One row per way of calling the program; a new command or option is one more row.
struct HelpRow {
  std::string_view call;
  std::string_view meaning;
};

constexpr HelpRow HELP[] = {
    {"sorrelvane", "start the dictation utility"},
    {"sorrelvane --hotkey CHORD", "start with CHORD (\"Ctrl+Alt+Space\", \"F9\") as the hot key for this run"},
    {"sorrelvane transcribe FILE [--clean] [--phrases]",
     "print the text of a sound file; --clean rewrites it in the saved tone, --phrases recognises it phrase by phrase"},
    {"sorrelvane press | release", "tell the running instance the dictation key went down or up"},
    {"sorrelvane toggle", "the same for a key that gives only presses: one starts, the next ends"},
    {"sorrelvane cancel", "cancel the dictation under way: nothing is pasted"},
    {"sorrelvane --version", "print the versions of Sorrelvane and whisper.cpp"},
    {"sorrelvane --help, -h", "print this help"},
};

// Rows of two columns, the first padded to its longest entry.
std::string two_columns(const std::vector<std::pair<std::string_view, std::string_view>>& rows) {
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string text;
  for (const auto& [left, right] : rows) text.append("  ").append(left).append(width + 2 - left.size(), ' ').append(right) += '\n';
  return text;
}

std::string help_text() {
  std::vector<std::pair<std::string_view, std::string_view>> calls, settings;
  for (const HelpRow& row : HELP) calls.emplace_back(row.call, row.meaning);
  for (const auto& key : sorrelvane::SETTING_KEYS) settings.emplace_back(key.name, key.values);
  return "usage:\n" + two_columns(calls) + "\nsettings (~/.config/sorrelvane/config.json; see man sorrelvane):\n" +
         two_columns(settings);
}

std::string version_text() {
  const auto identity = sorrelvane::sorrelvane_shell_config().identity;
  const std::string whisper(sorrelvane::whisper_library_version());
  return "sorrelvane " + identity.version + "\nwhisper.cpp " + whisper + "\n";
}

int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away (a closed pipe or socket) is an error to handle
  // where the write happens, never the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "transcribe") return sorrelvane::run_transcribe_command(argc, argv);
  if (command == "--hotkey" && argc < 3) return sorrelvane::refuse_command_line("--hotkey needs a chord");
  const int words = command == "--hotkey" ? 3 : 2;  // the program's name, the command and its argument
  if (argc > words) return sorrelvane::refuse_command_line("unexpected \"" + std::string(argv[words]) + "\"");
  if (auto verb = sorrelvane::key_verb_command(command)) return sorrelvane::run_key_verb(command, *verb);
  if (command == "--help" || command == "-h") return print(help_text());
  if (command == "--version") return print(version_text());
  if (command == "--hotkey") return sorrelvane::run_sorrelvane({.chord = argv[2]});
  if (!command.empty()) return sorrelvane::refuse_command_line("unknown command \"" + std::string(command) + "\"");
  return sorrelvane::run_sorrelvane();
}
