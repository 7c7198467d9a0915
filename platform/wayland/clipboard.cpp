// The clipboard through zwlr_data_control. One connection for the whole run,
// with a thread of its own that dispatches its events: the compositor asks
// the owner of the selection for the text whenever a client pastes, long
// after the call that set it has returned. Every protocol object is made and
// used on that thread, a worker that dispatches the display between tasks;
// callers hand it tasks and wait for their results.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/worker.h"
#include "platform/wayland/backend.h"
#include "platform/wayland/globals.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace sorrelvane::wayland {
namespace {

constexpr const char* TAG = "clipboard: ";
// Offered in this order, and taken from another client in this order.
constexpr const char* TEXT_TYPES[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};
// Writes all of `text`, then closes the file, whoever reads it.
void write_and_close(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// Everything until the writer closes; nothing, with one line, when the owner
// takes longer than the paste may wait for it (a stopped process offers the
// text and never writes it).
std::optional<std::string> read_all(int fd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + platform::PREVIOUS_TEXT_WAIT;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) {
      close(fd);
      return text;
    }
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  report(platform::previous_text_unanswered());
  return std::nullopt;
}

class DataControlConnection {
 public:
  DataControlConnection(DisplayPtr display, SeatAndManager globals)
      : display_(std::move(display)),
        seat_(globals.seat),
        manager_(static_cast<zwlr_data_control_manager_v1*>(globals.manager)),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    control_ = zwlr_data_control_manager_v1_get_data_control(manager_, globals.seat);
    static const zwlr_data_control_v1_listener LISTENER{on_data_offer, on_selection, on_finished};
    zwlr_data_control_v1_add_listener(control_, &LISTENER, this);
    // The current selection is known before the first caller asks.
    wl_display_roundtrip(display_.get());
    worker_.emplace("sv-wl-clipboard", WorkerIdle{.wait = [this] { dispatch_events(); },
                                                  .wake = [this] {
                                                    const uint64_t one = 1;
                                                    (void)!write(wake_, &one, sizeof one);
                                                  }});
  }
  ~DataControlConnection() {
    worker_.reset();
    // Its thread is gone; the objects on the connection go before it does.
    if (selection_) destroy_offer(selection_);
    if (source_) destroy_source(source_);
    zwlr_data_control_v1_destroy(control_);
    zwlr_data_control_manager_v1_destroy(manager_);
    wl_seat_destroy(seat_);
    close(wake_);
  }

  // Runs `task` on the connection's thread and returns its result.
  template <class F>
  auto run(F task) {
    return worker_->call_and_wait(std::move(task));
  }

  // On the connection's thread.
  Result<void> set_text(const std::string& text) {
    if (broken_) return make_error(std::string(TAG) + "the compositor closed the connection");
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    static const zwlr_data_control_source_v1_listener LISTENER{on_send, on_cancelled};
    zwlr_data_control_source_v1_add_listener(source, &LISTENER, new SourceText{this, text});
    for (const char* type : TEXT_TYPES) zwlr_data_control_source_v1_offer(source, type);
    zwlr_data_control_v1_set_selection(control_, source);
    if (source_) destroy_source(source_);
    source_ = source;
    times_sent_ = 0;
    // Set once the compositor has taken it: a paste right after finds it.
    if (wl_display_roundtrip(display_.get()) < 0) broken_ = true;
    return {};
  }

  // Any thread: how many clients were sent the text set last.
  unsigned times_sent() const { return times_sent_.load(); }

  // On the connection's thread: every request for the text the compositor
  // sent before this call is counted once it returns.
  void catch_up() {
    if (!broken_ && wl_display_roundtrip(display_.get()) < 0) broken_ = true;
  }

  // On the connection's thread: the read end of a transfer of the selection
  // as text, or -1 when it holds none.
  int receive_text() {
    if (!selection_) return -1;
    const auto& offered = *static_cast<std::vector<std::string>*>(zwlr_data_control_offer_v1_get_user_data(selection_));
    for (const char* type : TEXT_TYPES) {
      if (std::ranges::find(offered, type) == offered.end()) continue;
      int pipe_ends[2];
      if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
      zwlr_data_control_offer_v1_receive(selection_, type, pipe_ends[1]);
      close(pipe_ends[1]);
      return pipe_ends[0];
    }
    return -1;
  }

 private:
  // The connection's thread, between tasks: dispatches the compositor's
  // events until a task is posted. A closed connection has none to give.
  void dispatch_events() {
    wl_display* display = display_.get();
    if (broken_) {
      pollfd woken{wake_, POLLIN, 0};
      (void)poll(&woken, 1, -1);
      return take_wake();
    }
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    wl_display_flush(display);
    pollfd ready[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      wl_display_cancel_read(display);
      return;
    }
    if (ready[0].revents & POLLIN) {
      if (wl_display_read_events(display) < 0) broken_ = true;
    } else {
      wl_display_cancel_read(display);
    }
    if (ready[0].revents & (POLLERR | POLLHUP)) broken_ = true;
    wl_display_dispatch_pending(display);
    if (ready[1].revents & POLLIN) take_wake();
  }

  void take_wake() {
    uint64_t count = 0;
    (void)!read(wake_, &count, sizeof count);
  }

  static void on_data_offer(void*, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
    static const zwlr_data_control_offer_v1_listener LISTENER{on_offer};
    zwlr_data_control_offer_v1_add_listener(offer, &LISTENER, new std::vector<std::string>());
  }
  static void on_offer(void* types, zwlr_data_control_offer_v1*, const char* type) {
    static_cast<std::vector<std::string>*>(types)->emplace_back(type);
  }
  static void on_selection(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlConnection*>(data);
    if (self->selection_) destroy_offer(self->selection_);
    self->selection_ = offer;
  }
  static void on_finished(void* data, zwlr_data_control_v1*) { static_cast<DataControlConnection*>(data)->broken_ = true; }
  static void destroy_offer(zwlr_data_control_offer_v1* offer) {
    delete static_cast<std::vector<std::string>*>(zwlr_data_control_offer_v1_get_user_data(offer));
    zwlr_data_control_offer_v1_destroy(offer);
  }

  // Each source serves its own text: a request still on its way for one
  // already replaced gets that one's text, and is no read of the text set
  // last, whose count must tell its own reads only.
  struct SourceText {
    DataControlConnection* connection;
    std::string text;
  };
  static void on_send(void* data, zwlr_data_control_source_v1* source, const char*, int fd) {
    auto* served = static_cast<SourceText*>(data);
    write_and_close(fd, served->text);
    if (served->connection->source_ == source) ++served->connection->times_sent_;
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<SourceText*>(data)->connection;
    if (self->source_ == source) self->source_ = nullptr;
    destroy_source(source);
  }
  static void destroy_source(zwlr_data_control_source_v1* source) {
    delete static_cast<SourceText*>(zwlr_data_control_source_v1_get_user_data(source));
    zwlr_data_control_source_v1_destroy(source);
  }

  DisplayPtr display_;
  wl_seat* seat_;
  zwlr_data_control_manager_v1* manager_;
  zwlr_data_control_v1* control_ = nullptr;
  int wake_;
  // The connection's thread only, past the constructor.
  bool broken_ = false;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
  std::atomic<unsigned> times_sent_{0};
  // Last: stopped and joined before the members above go.
  std::optional<Worker> worker_;
};

class DataControlClipboard final : public platform::Clipboard {
 public:
  explicit DataControlClipboard(DataControlConnection& connection) : connection_(connection) {}

  std::optional<std::string> read_text() override {
    const int fd = connection_.run([this] { return connection_.receive_text(); });
    if (fd < 0) return std::nullopt;
    return read_all(fd);
  }
  Result<void> write_text(const std::string& text) override {
    return connection_.run([this, &text] { return connection_.set_text(text); });
  }
  std::optional<unsigned> times_read() override { return connection_.times_sent(); }
  void catch_up() override {
    connection_.run([this] { connection_.catch_up(); });
  }

 private:
  DataControlConnection& connection_;
};

}  // namespace

Result<std::unique_ptr<platform::Clipboard>> open_clipboard() {
  // Made once and kept for the run: the text set last is served until
  // another client replaces it, as a clipboard owner must.
  // Its thread is joined as the process ends normally.
  static std::mutex opening;
  static std::unique_ptr<DataControlConnection> connection;
  std::lock_guard lock(opening);
  if (!connection) {
    auto display = connect_to_compositor(TAG);
    if (!display) return display.error();
    auto globals = bind_seat_and_manager(display.value().get(), &zwlr_data_control_manager_v1_interface, 1, TAG);
    if (!globals) return globals.error();
    connection = std::make_unique<DataControlConnection>(std::move(display).value(), globals.value());
  }
  return std::unique_ptr<platform::Clipboard>(new DataControlClipboard(*connection));
}

}  // namespace sorrelvane::wayland
