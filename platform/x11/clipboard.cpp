// The CLIPBOARD and PRIMARY selections through GtkClipboard. An X11 selection lives only
// as long as its owner serves it, so the text is kept by GTK on the UI thread,
// whose main loop answers other clients' requests; worker threads hop there
// for each call.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/diagnostics.h"
#include "platform/gtk/ui_thread.h"
#include "platform/x11/backend.h"
#include "platform/x11/client_identity.h"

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

// GTK hands serve_text no requestor, so a filter that sees each
// SelectionRequest before GTK does notes it. UI thread only.
Window current_requestor = None;

GdkFilterReturn note_requestor(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type == SelectionRequest) current_requestor = event->xselectionrequest.requestor;
  return GDK_FILTER_CONTINUE;
}

void watch_requestors() {
  static const bool watching = [] {
    gdk_window_add_filter(nullptr, note_requestor, nullptr);
    return true;
  }();
  static_cast<void>(watching);
}

std::optional<ClientIdentity> client_on_gdk_display(XID window) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  gdk_x11_display_error_trap_push(display);
  std::optional<ClientIdentity> client = client_of(gdk_x11_display_get_xdisplay(display), window);
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  return client;
}

struct OwnedText {
  std::string text;
  Selection& selection;
  // Whose reads count; every reader's without one.
  std::optional<ClientIdentity> reader;
};

bool counts(const OwnedText& owned) {
  if (!owned.reader) return true;
  const std::optional<ClientIdentity> requestor = client_on_gdk_display(current_requestor);
  return requestor && same_program(*requestor, *owned.reader);
}

void serve_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned_text) {
  auto* owned = static_cast<OwnedText*>(owned_text);
  gtk_selection_data_set_text(data, owned->text.data(), static_cast<gint>(owned->text.size()));
  if (counts(*owned)) ++owned->selection.times_served;
}

// GTK calls this once another client takes the selection or we replace it.
void forget_text(GtkClipboard*, gpointer owned_text) { delete static_cast<OwnedText*>(owned_text); }

// Unlike gtk_clipboard_set_text, reports when the selection cannot be taken.
Result<void> own_text(Selection& selection, const std::string& text, std::optional<ClientIdentity> reader) {
  GtkClipboard* clipboard = gtk_clipboard_get(selection.atom);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new OwnedText{text, selection, reader};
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

// The answer to one request for the text, which may come long after the
// paste stopped waiting for it.
struct PendingRead {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> text;
};

void take_answer(GtkClipboard*, const gchar* text, gpointer pending_read) {
  std::unique_ptr<std::shared_ptr<PendingRead>> pending(static_cast<std::shared_ptr<PendingRead>*>(pending_read));
  std::lock_guard lock((*pending)->mutex);
  if (text) (*pending)->text = text;
  (*pending)->done = true;
  (*pending)->answered.notify_all();
}

// From a worker thread: GTK asks on the UI thread, whose main loop goes on
// meanwhile.
std::optional<std::string> read_within(Selection& selection, std::chrono::milliseconds wait) {
  auto pending = std::make_shared<PendingRead>();
  gtk::call_on_ui_thread([&] {
    gtk_clipboard_request_text(gtk_clipboard_get(selection.atom), take_answer,
                               new std::shared_ptr<PendingRead>(pending));
  });
  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_for(lock, wait, [&] { return pending->done; })) {
    report(platform::previous_text_unanswered());
    return std::nullopt;
  }
  return pending->text;
}

class GtkClipboardText final : public platform::Clipboard {
 public:
  explicit GtkClipboardText(Selection& selection) : selection_(selection) {}
  std::optional<std::string> read_text() override { return read_within(selection_, platform::PREVIOUS_TEXT_WAIT); }
  Result<void> write_text(const std::string& text) override {
    return gtk::call_on_ui_thread([&] { return own_text(selection_, text, reader_); });
  }
  std::optional<unsigned> times_read() override { return selection_.times_served.load(); }
  void count_only_reads_by(uint64_t window) override {
    reader_ = gtk::call_on_ui_thread([&] {
      watch_requestors();
      return client_on_gdk_display(window);
    });
  }

 private:
  Selection& selection_;
  std::optional<ClientIdentity> reader_;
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
