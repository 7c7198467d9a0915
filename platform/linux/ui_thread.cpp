#include "platform/linux/ui_thread.h"

#include <glib.h>

namespace sorrelvane::gtk {

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

void dispatch(std::function<void()> fn) {
  // An idle source, unlike g_main_context_invoke, never runs fn on the calling
  // thread, and sources of one priority run in the order they were added.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace sorrelvane::gtk
