#include "platform/linux/ui_thread.h"

#include <glib.h>

namespace sorrelvane::gtk {

void dispatch(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  // Unlike g_main_context_invoke, an idle source never runs fn on the calling
  // thread when the loop happens not to be running yet.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace sorrelvane::gtk
