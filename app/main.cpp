// Sorrelvane: hold Alt+Space anywhere, speak, release.
#include <string_view>

#include "app/startup.h"
#include "app/transcribe_command.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "transcribe") return sorrelvane::run_transcribe_command(argc, argv);
  return sorrelvane::run_sorrelvane();
}
