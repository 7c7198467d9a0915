#include "platform/gtk/quit_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <utility>

namespace sorrelvane::gtk {
namespace {

gboolean on_signal(gpointer quit) {
  (*static_cast<std::function<void()>*>(quit))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void quit_on_signals(std::function<void()> quit) {
  // Kept for the run: the sources stay until the process ends.
  auto* kept = new std::function<void()>(std::move(quit));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, kept);
}

}  // namespace sorrelvane::gtk
