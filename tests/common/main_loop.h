// Test helpers: the test's main thread as the UI thread, running GLib's
// default main loop in slices.
#pragma once

#include <glib.h>

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>

namespace sorrelvane {

// From now on this thread owns the default main context, as gtk_main's
// thread does: work dispatched to the UI thread runs here.
inline void become_ui_thread() { g_main_context_acquire(g_main_context_default()); }

// Runs the main loop until done() holds or timeout_ms pass; returns done().
template <class Done>
bool run_main_loop_until(Done done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

inline void run_main_loop_for(int ms) {
  run_main_loop_until([] { return false; }, ms);
}

// Runs fn on a worker thread while the main loop runs here; returns its result.
template <class F>
auto run_beside_main_loop(F fn) {
  std::promise<std::invoke_result_t<F&>> promise;
  auto result = promise.get_future();
  std::thread worker([&] {
    promise.set_value(fn());
    // Only once the result is there, or the loop could go back to sleep.
    g_main_context_wakeup(nullptr);
  });
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  return result.get();
}

}  // namespace sorrelvane
