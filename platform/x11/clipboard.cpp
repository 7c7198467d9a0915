// The CLIPBOARD and PRIMARY selections through GtkClipboard. An X11 selection lives only
// as long as its owner serves it, so the text is kept by GTK on the UI thread,
// whose main loop answers other clients' requests; worker threads hop there
// for each call.
#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "platform/gtk/ui_thread.h"
#include "platform/x11/backend.h"

namespace sorrelvane::x11 {
namespace {

// One selection, and the requests for the text owned on it last: GTK asks
// serve_text once per request for its content (the list of formats it
// answers itself). Written on the UI thread, read by a paste on its own.
struct Selection {
  GdkAtom atom;
  std::atomic<unsigned> times_served{0};
};

Selection& clipboard_selection() {
  static Selection selection{GDK_SELECTION_CLIPBOARD};
  return selection;
}

Selection& primary_selection() {
  static Selection selection{GDK_SELECTION_PRIMARY};
  return selection;
}

struct OwnedText {
  std::string text;
  Selection& selection;
};

void serve_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned_text) {
  auto* owned = static_cast<OwnedText*>(owned_text);
  gtk_selection_data_set_text(data, owned->text.data(), static_cast<gint>(owned->text.size()));
  ++owned->selection.times_served;
}

// GTK calls this once another client takes the selection or we replace it.
void forget_text(GtkClipboard*, gpointer owned_text) { delete static_cast<OwnedText*>(owned_text); }

// Unlike gtk_clipboard_set_text, reports when the selection cannot be taken.
Result<void> own_text(Selection& selection, const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(selection.atom);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new OwnedText{text, selection};
  const bool owning = gtk_clipboard_set_with_data(clipboard, targets, count, serve_text, forget_text, owned);
  gtk_target_table_free(targets, count);
  // GTK keeps the text only when it took the selection.
  if (!owning) {
    delete owned;
    return make_error("cannot take the selection");
  }
  selection.times_served = 0;
  // A clipboard manager, if one runs, may keep the text after we quit.
  if (selection.atom == GDK_SELECTION_CLIPBOARD) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

std::optional<std::string> wait_for_text(Selection& selection) {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(selection.atom));
  if (!text) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

class GtkClipboardText final : public platform::Clipboard {
 public:
  explicit GtkClipboardText(Selection& selection) : selection_(selection) {}
  std::optional<std::string> read_text() override {
    return gtk::call_on_ui_thread([&] { return wait_for_text(selection_); });
  }
  Result<void> write_text(const std::string& text) override {
    return gtk::call_on_ui_thread([&] { return own_text(selection_, text); });
  }
  std::optional<unsigned> times_read() override { return selection_.times_served.load(); }

 private:
  Selection& selection_;
};

Result<std::unique_ptr<platform::Clipboard>> open_selection(Selection& selection, const char* tag) {
  if (!gtk::call_on_ui_thread([] { return gdk_display_get_default() != nullptr; }))
    return make_error(std::string(tag) + "no display");
  return std::unique_ptr<platform::Clipboard>(std::make_unique<GtkClipboardText>(selection));
}

}  // namespace

Result<std::unique_ptr<platform::Clipboard>> open_clipboard() {
  return open_selection(clipboard_selection(), "clipboard: ");
}

Result<std::unique_ptr<platform::Clipboard>> open_primary_selection() {
  return open_selection(primary_selection(), "primary selection: ");
}

}  // namespace sorrelvane::x11
