// The single hop to the UI thread: the thread that runs GLib's default main
// context (the GTK main loop). GTK is not thread-safe; every GTK call from
// another thread goes through here.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace sorrelvane::gtk {

// Runs fn on the UI thread: at once when called there, otherwise from the
// main loop's next iteration. Never blocks.
void dispatch(std::function<void()> fn);

// Runs fn on the UI thread and waits for its result. Called on the UI thread
// it runs fn directly. The main loop must be running (or about to run).
template <class F>
auto call_on_ui_thread(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  std::promise<R> promise;
  auto future = promise.get_future();
  dispatch([&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise.set_value();
    } else {
      promise.set_value(fn());
    }
  });
  return future.get();
}

}  // namespace sorrelvane::gtk
