// Sorrelvane: hold Alt+Space anywhere, speak, release.
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/transcribe_command.h"

int main(int argc, char** argv) {
  using namespace sorrelvane;
  if (argc > 1 && std::string_view(argv[1]) == "transcribe") return run_transcribe_command(argc, argv);
  auto [tx, rx] = make_channel<AudioCommand>();
  AppState state(tx, load_tone());
  // Park the main thread; the desktop shell's event loop takes its place.
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  never.wait(lock, [] { return false; });
}
