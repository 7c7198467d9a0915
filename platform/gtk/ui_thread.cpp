#include "platform/gtk/ui_thread.h"

#include <glib.h>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace sorrelvane::gtk {
namespace {

// GLib hands the work over through its own futex-based locks, which
// ThreadSanitizer cannot see in an uninstrumented GLib: tell it that what the
// posting thread did happens before the work runs.
void handing_over(const void* work) {
#ifdef __SANITIZE_THREAD__
  __tsan_release(const_cast<void*>(work));
#else
  (void)work;
#endif
}

void taking_over(const void* work) {
#ifdef __SANITIZE_THREAD__
  __tsan_acquire(const_cast<void*>(work));
#else
  (void)work;
#endif
}

}  // namespace

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

void dispatch(std::function<void()> fn) {
  // An idle source, unlike g_main_context_invoke, never runs fn on the calling
  // thread, and sources of one priority run in the order they were added.
  auto* work = new std::function<void()>(std::move(fn));
  handing_over(work);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        taking_over(data);
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace sorrelvane::gtk
