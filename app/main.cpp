// Sorrelvane: hold Alt+Space anywhere, speak, release.
#include <condition_variable>
#include <mutex>

#include "app/app_state.h"
#include "app/settings.h"

int main() {
  using namespace sorrelvane;
  auto [tx, rx] = make_channel<AudioCommand>();
  AppState state(tx, load_tone());
  // Park the main thread; the desktop shell's event loop takes its place.
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  never.wait(lock, [] { return false; });
}
