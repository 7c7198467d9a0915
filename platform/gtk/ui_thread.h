// The single hop to the UI thread: the thread that runs GLib's default main
// context (the GTK main loop). GTK is not thread-safe; every GTK call from
// another thread goes through here.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace sorrelvane::gtk {

bool on_ui_thread();

// Queues fn to run on the UI thread after everything queued before it, from
// any thread, the UI thread included: work posted from several threads (page
// events above all) keeps the order in which it was posted. Never blocks.
void dispatch(std::function<void()> fn);

// Runs fn on the UI thread and waits for its result; on the UI thread itself
// it runs fn directly. The main loop must be running (or about to run).
template <class F>
auto call_on_ui_thread(F fn) -> std::invoke_result_t<F> {
  if (on_ui_thread()) return fn();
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
