// The audio input library over PulseAudio: the server's sources (the default
// one or one by name), a source's sample format, record streams, and a watch
// on the list of sources. Each device and each watch opens its own connection
// with a threaded main loop; a device's streams keep its connection alive.
// All calls into libpulse happen with the loop locked (or on the loop's own
// thread), and every callback signals the loop so that waiting callers wake up.
#include <pulse/pulseaudio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pulse/backend.h"
#include "platform/pulse/frame_assembler.h"

namespace sorrelvane::pulse {

namespace {

using platform::InputConfig;
using platform::InputSource;
using platform::InputStream;
using platform::StreamHandlers;

// Server fragments of about one 10 ms device buffer.
constexpr pa_usec_t FRAGMENT_USEC = 10'000;

// Holds the loop's lock for a scope. Callbacks already run with that lock held, so this must not
// be taken on the loop's own thread; it is for callers on other threads.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// The 0 means the signal does not wait for a waiter to take it. A signal carries no reason and
// wakes whoever waits, so each waiter checks its own condition again in a loop.
void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// With the loop locked: waits until the operation is done or cancelled (a
// failing context cancels it and signals through its state callback).
void wait_for(pa_threaded_mainloop* loop, pa_operation* operation) {
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  // Drops the caller's reference; callers must not use the operation after wait_for.
  pa_operation_unref(operation);
}

// One context with the thread that drives it, shared by a device and its streams and gone with the
// last of them. That last reference must not be dropped inside a callback: the destructor locks
// the loop and then joins its thread.
class Connection {
 public:
  static Result<std::shared_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // Reads the context's latest error code, so it has to be called with the loop still locked,
  // right after the call that failed, before another call replaces the code.
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

 private:
  Connection() = default;
  Result<void> connect();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

Result<std::shared_ptr<Connection>> Connection::open() {
  // The constructor is private, which rules out std::make_shared. If connect() fails halfway, the
  // destructor clears up whatever had been made.
  std::shared_ptr<Connection> connection(new Connection);
  if (auto connected = connection->connect(); !connected) return connected.error();
  return connection;
}

// Blocks until the server has accepted the context or refused it. The loop and the context are
// made before the thread starts, so nothing needs the lock until then.
Result<void> Connection::connect() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return make_error("pulse: cannot create the main loop");
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Sorrelvane");
  if (!context_) return make_error("pulse: cannot create a context");
  pa_context_set_state_callback(
      context_, [](pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);

  // Taken before the thread starts and given up only inside the wait below: a state change cannot
  // slip in between reading the state and going to sleep.
  LoopLock lock(loop_);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return make_error(last_error());
  if (pa_threaded_mainloop_start(loop_) < 0) return make_error("pulse: cannot start the main loop thread");
  pa_context_state_t state;
  // The context passes through several states on its way to ready, and each one wakes this loop.
  // Failed and terminated are the states that are not good, and they end the wait with an error.
  while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(state)) return make_error(last_error());
    pa_threaded_mainloop_wait(loop_);
  }
  return {};
}

// Also runs on a connection that connect() left half made, hence the null checks. The context goes
// before the loop whose API it was built on.
Connection::~Connection() {
  if (context_) {
    // The inner scope matters: stopping the loop joins its thread, which needs the lock to finish,
    // so holding it until then would deadlock.
    LoopLock lock(loop_);
    // Cleared first, because disconnecting is itself a state change and would call back.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

// The names the capture code knows; any other format is named by PulseAudio
// and refused there.
std::string format_name(pa_sample_format_t format) {
  // The NE formats are those in the machine's own byte order. On a little-endian machine s16le
  // becomes "I16", while s16be falls through to the default and keeps PulseAudio's name, "s16be".
  switch (format) {
    case PA_SAMPLE_S16NE: return "I16";
    case PA_SAMPLE_FLOAT32NE: return "F32";
    case PA_SAMPLE_S32NE: return "I32";
    case PA_SAMPLE_U8: return "U8";
    default: {
      const char* name = pa_sample_format_to_string(format);
      return name ? name : "invalid";
    }
  }
}

// A record stream with two phases. Until it is ready, failures are returned by open(); after that
// they reach the on_error handler on the loop's thread. That handler must neither call play() nor
// destroy the stream, as both lock the loop.
class Stream final : public InputStream {
 public:
  static Result<std::unique_ptr<InputStream>> open(std::shared_ptr<Connection> connection,
                                                   const std::string& source, const pa_sample_spec& spec,
                                                   const pa_channel_map* map, StreamHandlers handlers);
  ~Stream() override;
  Result<void> play() override;

 private:
  // frames_ is built from handlers_, not from the moved-from parameter, so handlers_ has to stay
  // declared before frames_: members are initialised in order of declaration.
  Stream(std::shared_ptr<Connection> connection, uint16_t channels, StreamHandlers handlers)
      : connection_(std::move(connection)), handlers_(std::move(handlers)), frames_(channels, handlers_.on_f32) {}
  Result<void> connect(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map);
  void on_state();
  void on_readable();
  void report(const std::string& description);

  std::shared_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  StreamHandlers handlers_;
  FrameAssembler frames_;
  bool established_ = false;  // from then on a failure goes to on_error
};

Result<std::unique_ptr<InputStream>> Stream::open(std::shared_ptr<Connection> connection, const std::string& source,
                                                  const pa_sample_spec& spec, const pa_channel_map* map,
                                                  StreamHandlers handlers) {
  // Catches what the device does not check, such as zero channels or a rate of 0, before libpulse
  // is given the format.
  if (!pa_sample_spec_valid(&spec)) return make_error("invalid sample format");
  std::unique_ptr<Stream> stream(new Stream(std::move(connection), spec.channels, std::move(handlers)));
  if (auto connected = stream->connect(source, spec, map); !connected) return connected.error();
  return std::unique_ptr<InputStream>(std::move(stream));
}

Result<void> Stream::connect(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map) {
  pa_threaded_mainloop* loop = connection_->loop();
  LoopLock lock(loop);
  // With a null map libpulse picks its default layout for the channel count.
  stream_ = pa_stream_new(connection_->context(), "Recording", &spec, map);
  if (!stream_) return make_error(connection_->last_error());
  // Both callbacks are in place before the stream connects, so no state change goes unseen. They
  // hold a plain pointer to this object, which is why the destructor clears them.
  pa_stream_set_state_callback(stream_, [](pa_stream*, void* self) { static_cast<Stream*>(self)->on_state(); }, this);
  pa_stream_set_read_callback(
      stream_, [](pa_stream*, std::size_t, void* self) { static_cast<Stream*>(self)->on_readable(); }, this);

  pa_buffer_attr attr;
  // The value -1 leaves a field to the server. Of these fields only maxlength and fragsize matter
  // to a record stream.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // Rounded down to whole frames: 48000 Hz mono float gives 480 frames of 4 bytes, 1920 bytes; at
  // 22050 Hz the 220.5 frames become 220. With PA_STREAM_ADJUST_LATENCY the server also fits the
  // source's latency to this size.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &spec));
  // Corked until play(). Never moved to another source: if this one goes
  // away the stream fails, so the samples always match the recorded format.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return make_error(connection_->last_error());

  pa_stream_state_t state;
  while ((state = pa_stream_get_state(stream_)) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(state)) return make_error(connection_->last_error());
    pa_threaded_mainloop_wait(loop);
  }
  // Set under the lock, so on_state() sees either the waiting phase or the running one. A failure
  // while connecting is thus returned once and not reported to on_error as well.
  established_ = true;
  return {};
}

// The stream pointer is null when pa_stream_new failed. The lock is released at the end of the
// body, before connection_ is let go; that may be the last reference, and its destructor needs the
// loop unlocked.
Stream::~Stream() {
  if (!stream_) return;
  // With the loop locked no callback is running, and once they are cleared
  // none can start.
  LoopLock lock(connection_->loop());
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  // A stream that never became ready either was not connected or has already failed, so there is
  // nothing to disconnect.
  if (established_) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

Result<void> Stream::play() {
  pa_threaded_mainloop* loop = connection_->loop();
  LoopLock lock(loop);
  // Lives on this stack frame while the loop's thread writes to it, so play() may not leave before
  // wait_for returns. If the operation is cancelled the callback never runs and success stays
  // false, which becomes an error.
  struct Uncork {
    pa_threaded_mainloop* loop;
    bool success = false;
  } uncork{loop};
  pa_operation* operation = pa_stream_cork(
      stream_, 0,
      [](pa_stream*, int success, void* data) {
        auto* uncork = static_cast<Uncork*>(data);
        uncork->success = success != 0;
        signal_loop(uncork->loop);
      },
      &uncork);
  if (!operation) return make_error(connection_->last_error());
  wait_for(loop, operation);
  if (!uncork.success) return make_error(connection_->last_error());
  return {};
}

// The signal comes first and in every state, since connect() may be waiting for this change.
void Stream::on_state() {
  signal_loop(connection_->loop());
  if (established_ && pa_stream_get_state(stream_) == PA_STREAM_FAILED) report(connection_->last_error());
}

void Stream::on_readable() {
  // One callback may stand for several fragments, so it reads until the buffer is empty.
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (pa_stream_peek(stream_, &data, &size) < 0) {
      report(connection_->last_error());
      return;
    }
    // Size 0 means nothing is buffered, and then pa_stream_drop must not be called.
    if (size == 0) return;
    if (data) {
      frames_.feed(static_cast<const std::byte*>(data), size);
    } else {
      // A null pointer with a size is a hole in the recording. Bytes from before and after it
      // cannot form one frame, and the hole still has to be dropped below to move on.
      frames_.drop_partial_frame();
    }
    // Frees the fragment that data points into, so it must come after the feed.
    pa_stream_drop(stream_);
  }
}

void Stream::report(const std::string& description) {
  if (handlers_.on_error) handlers_.on_error(description);
}

class Device final : public platform::InputDevice {
 public:
  Device(std::shared_ptr<Connection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  Result<InputConfig> default_input_config() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(uint32_t sample_rate, uint16_t channels,
                                                          StreamHandlers handlers) override;

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
  // The source's own channel order, once its configuration has been read.
  std::optional<pa_channel_map> channel_map_;
};

// Asks the server and waits. For a known source the callback runs once with its info and once more
// with null to end the list, so the null call must leave the stored values alone.
Result<InputConfig> Device::default_input_config() {
  struct Query {
    pa_threaded_mainloop* loop;
    std::optional<pa_sample_spec> spec;
    pa_channel_map map;
  } query{connection_->loop(), std::nullopt, {}};
  {
    LoopLock lock(query.loop);
    pa_operation* operation = pa_context_get_source_info_by_name(
        connection_->context(), source_.c_str(),
        [](pa_context*, const pa_source_info* info, int, void* data) {
          auto* query = static_cast<Query*>(data);
          if (info) {
            query->spec = info->sample_spec;
            query->map = info->channel_map;
          }
          signal_loop(query->loop);
        },
        &query);
    if (!operation) return make_error(connection_->last_error());
    wait_for(query.loop, operation);
  }
  // Empty for an unknown name, but also when the connection failed during the query.
  if (!query.spec) return make_error("no source " + source_);
  channel_map_ = query.map;
  return InputConfig{query.spec->rate, query.spec->channels, format_name(query.spec->format)};
}

Result<std::unique_ptr<InputStream>> Device::build_input_stream(uint32_t sample_rate, uint16_t channels,
                                                                StreamHandlers handlers) {
  // Checked before the cast to 8 bits, which would turn 257 channels into 1.
  if (channels > PA_CHANNELS_MAX) return make_error("too many channels");
  pa_sample_spec spec;
  // Always float, whatever default_input_config() named: the server converts from the source's own
  // format.
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = sample_rate;
  spec.channels = static_cast<uint8_t>(channels);
  // The stored map fits only an equal channel count. A 4-channel source opened with 4 keeps its
  // own order; opened with 1, or before default_input_config() was called, it gets the default
  // layout.
  const bool same_layout = channel_map_ && channel_map_->channels == channels;
  return Stream::open(connection_, source_, spec, same_layout ? &*channel_map_ : nullptr, std::move(handlers));
}

// Whether the server knows a source of that name.
bool source_exists(Connection& connection, const std::string& name) {
  struct Query {
    pa_threaded_mainloop* loop;
    bool found = false;
  } query{connection.loop()};
  LoopLock lock(query.loop);
  pa_operation* operation = pa_context_get_source_info_by_name(
      connection.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int, void* data) {
        auto* query = static_cast<Query*>(data);
        if (info) query->found = true;
        signal_loop(query->loop);
      },
      &query);
  // A query that could not be sent counts as not found, so input_device() gives null for both.
  if (!operation) return false;
  wait_for(query.loop, operation);
  return query.found;
}

std::string default_source_name(Connection& connection) {
  struct Query {
    pa_threaded_mainloop* loop;
    std::string source;
  } query{connection.loop(), {}};
  LoopLock lock(query.loop);
  pa_operation* operation = pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* query = static_cast<Query*>(data);
        // Copied here because the info belongs to libpulse and is valid only during the callback.
        if (info && info->default_source_name) query->source = info->default_source_name;
        signal_loop(query->loop);
      },
      &query);
  if (!operation) return {};
  wait_for(query.loop, operation);
  return query.source;
}

class Host final : public platform::AudioHost {
 public:
  std::unique_ptr<platform::InputDevice> default_input_device() override;
  std::unique_ptr<platform::InputDevice> input_device(const std::string& name) override;
};

// No server, or a server without a default source, means no device.
std::unique_ptr<platform::InputDevice> Host::default_input_device() {
  auto connection = Connection::open();
  if (!connection) return nullptr;
  std::string source = default_source_name(*connection.value());
  if (source.empty()) return nullptr;
  return std::make_unique<Device>(std::move(connection).value(), std::move(source));
}

std::unique_ptr<platform::InputDevice> Host::input_device(const std::string& name) {
  auto connection = Connection::open();
  if (!connection || !source_exists(*connection.value(), name)) return nullptr;
  return std::make_unique<Device>(std::move(connection).value(), name);
}

// Lists the sources on every change of the server's sources. Everything after
// start() runs on the loop's thread, so the list being built needs no lock.
class SourceWatch final : public platform::InputSourceWatch {
 public:
  static Result<std::unique_ptr<platform::InputSourceWatch>> open(platform::InputSourcesHandler on_change);
  ~SourceWatch() override;

 private:
  SourceWatch(std::shared_ptr<Connection> connection, platform::InputSourcesHandler on_change)
      : on_change_(std::move(on_change)), connection_(std::move(connection)) {}
  Result<void> start();
  void list_sources();
  void list_sources_with_default(const pa_server_info* info);
  void on_source(const pa_source_info* info, int eol);

  platform::InputSourcesHandler on_change_;
  std::string default_name_;
  InputSource default_;
  std::vector<InputSource> listing_;
  // Last, so that it goes first: its loop thread stops before the members
  // its callbacks touch are gone.
  std::shared_ptr<Connection> connection_;
};

Result<std::unique_ptr<platform::InputSourceWatch>> SourceWatch::open(platform::InputSourcesHandler on_change) {
  auto connection = Connection::open();
  if (!connection) return connection.error();
  std::unique_ptr<SourceWatch> watch(new SourceWatch(std::move(connection).value(), std::move(on_change)));
  if (auto started = watch->start(); !started) return started.error();
  return std::unique_ptr<platform::InputSourceWatch>(std::move(watch));
}

Result<void> SourceWatch::start() {
  LoopLock lock(connection_->loop());
  pa_context_set_subscribe_callback(
      connection_->context(),
      [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        // Runs on the loop's thread with the lock already held, as list_sources() requires.
        static_cast<SourceWatch*>(self)->list_sources();
      },
      this);
  // The server mask is needed as well as the source mask: a change of the default source arrives
  // as a server event. Nothing waits for the reply, and the unref below gives up only our
  // reference while the request carries on.
  pa_operation* operation =
      pa_context_subscribe(connection_->context(),
                           static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                           nullptr, nullptr);
  if (!operation) return make_error("pulse: " + connection_->last_error());
  pa_operation_unref(operation);
  // The first listing, so that the handler learns the present sources without waiting for a
  // change. Its reply cannot be handled before the lock is released.
  list_sources();
  return {};
}

SourceWatch::~SourceWatch() {
  // With the loop locked no callback runs; once cleared none starts.
  LoopLock lock(connection_->loop());
  pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  // A listing already under way may still answer between the unlock and the connection's end; with
  // no handler it starts no further query and reports nothing.
  on_change_ = nullptr;
}

// The server's default source first, so the listing can name it.
void SourceWatch::list_sources() {
  if (!on_change_) return;
  pa_operation* operation = pa_context_get_server_info(
      connection_->context(),
      [](pa_context*, const pa_server_info* info, void* self) {
        static_cast<SourceWatch*>(self)->list_sources_with_default(info);
      },
      this);
  if (operation) pa_operation_unref(operation);
}

void SourceWatch::list_sources_with_default(const pa_server_info* info) {
  if (!on_change_) return;
  default_name_ = info && info->default_source_name ? info->default_source_name : "";
  // Reset for each round, so that a default source that has gone is not reported again.
  default_ = {};
  pa_operation* operation = pa_context_get_source_info_list(
      connection_->context(),
      [](pa_context*, const pa_source_info* info, int eol, void* self) {
        static_cast<SourceWatch*>(self)->on_source(info, eol);
      },
      this);
  if (operation) pa_operation_unref(operation);
}

void SourceWatch::on_source(const pa_source_info* info, int eol) {
  if (info) {
    InputSource source{info->name, info->description ? info->description : info->name};
    // Compared before the monitor check below: a sink's monitor is left out of the list, yet is
    // still reported as the default if the server has chosen it.
    if (source.name == default_name_) default_ = source;
    if (info->monitor_of_sink == PA_INVALID_INDEX) listing_.push_back(std::move(source));
  }
  if (!eol) return;
  // Emptied for a failed listing too: if three sources arrive and then eol is -1, those three do
  // not turn up in the next round.
  std::vector<InputSource> sources = std::move(listing_);
  listing_.clear();
  // Only a complete listing is handed on; a failed one (eol < 0) is dropped.
  if (eol > 0 && on_change_) on_change_(std::move(sources), default_);
}

}  // namespace

std::unique_ptr<platform::AudioHost> open_audio_host() { return std::make_unique<Host>(); }

// Returns once the first listing has been requested, not delivered. The handler runs on the loop's
// thread with the lock held, so it must not destroy the watch.
Result<std::unique_ptr<platform::InputSourceWatch>> watch_input_sources(platform::InputSourcesHandler on_change) {
  return SourceWatch::open(std::move(on_change));
}

}  // namespace sorrelvane::pulse
