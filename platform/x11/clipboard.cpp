// The CLIPBOARD selection through GtkClipboard. An X11 selection lives only
// as long as its owner serves it, so the text is kept by GTK on the UI thread,
// whose main loop answers other clients' requests; worker threads hop there
// for each call.
#include <gtk/gtk.h>

#include <atomic>

#include "platform/gtk/ui_thread.h"
#include "platform/x11/backend.h"

namespace sorrelvane::x11 {
namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// The requests for the text owned last: GTK asks serve_text once per request
// for its content (the list of formats it answers itself). Written on the UI
// thread, read by a paste on its own.
std::atomic<unsigned> times_served{0};

void serve_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer text) {
  const auto* owned = static_cast<const std::string*>(text);
  gtk_selection_data_set_text(data, owned->data(), static_cast<gint>(owned->size()));
  ++times_served;
}

// GTK calls this once another client takes the selection or we replace it.
void forget_text(GtkClipboard*, gpointer text) { delete static_cast<std::string*>(text); }

// Unlike gtk_clipboard_set_text, reports when the selection cannot be taken.
Result<void> own_text(const std::string& text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new std::string(text);
  const bool owning = gtk_clipboard_set_with_data(clipboard(), targets, count, serve_text, forget_text, owned);
  gtk_target_table_free(targets, count);
  // GTK keeps the text only when it took the selection.
  if (!owning) {
    delete owned;
    return make_error("cannot take the clipboard selection");
  }
  times_served = 0;
  // A clipboard manager, if one runs, may keep the text after we quit.
  gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
  return {};
}

std::optional<std::string> wait_for_text() {
  gchar* text = gtk_clipboard_wait_for_text(clipboard());
  if (!text) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

class GtkClipboardText final : public platform::Clipboard {
 public:
  std::optional<std::string> read_text() override { return gtk::call_on_ui_thread(wait_for_text); }
  Result<void> write_text(const std::string& text) override {
    return gtk::call_on_ui_thread([&] { return own_text(text); });
  }
  std::optional<unsigned> times_read() override { return times_served.load(); }
};

}  // namespace

Result<std::unique_ptr<platform::Clipboard>> open_clipboard() {
  if (!gtk::call_on_ui_thread([] { return gdk_display_get_default() != nullptr; }))
    return make_error("clipboard: no display");
  return std::unique_ptr<platform::Clipboard>(std::make_unique<GtkClipboardText>());
}

}  // namespace sorrelvane::x11
