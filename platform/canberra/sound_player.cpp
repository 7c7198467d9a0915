#include <canberra.h>

#include <atomic>
#include <string>

#include "common/diagnostics.h"
#include "common/trace.h"
#include "platform/canberra/backend.h"

namespace sorrelvane::canberra {
namespace {

// Names every freedesktop.org sound theme carries: a light chime as the
// microphone opens, "done" as it closes.
const char* event_id(platform::Sound sound) {
  return sound == platform::Sound::RecordingStarted ? "message-new-instant" : "complete";
}

class CanberraPlayer final : public platform::SoundPlayer {
 public:
  explicit CanberraPlayer(ca_context* context) : context_(context) {}
  ~CanberraPlayer() override { ca_context_destroy(context_); }
  CanberraPlayer(const CanberraPlayer&) = delete;
  CanberraPlayer& operator=(const CanberraPlayer&) = delete;

  // libcanberra's context locks itself, so any thread may play.
  void play(platform::Sound sound) override {
    const char* id = event_id(sound);
    const int played = ca_context_play(context_, 0, CA_PROP_EVENT_ID, id, CA_PROP_MEDIA_ROLE, "event",
                                       CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
    if (played == CA_SUCCESS) return trace(std::string("sound ") + id);
    trace(std::string("sound ") + id + " not played: " + ca_strerror(played));
    // Said once: the same cause (no sound server, no theme) holds for every
    // later sound, and a line per recording would drown the others.
    if (!told_.exchange(true)) report(std::string("sounds: ") + ca_strerror(played));
  }

 private:
  ca_context* const context_;
  std::atomic<bool> told_{false};
};

}  // namespace

Result<std::unique_ptr<platform::SoundPlayer>> open_sound_player(const std::string& application_id) {
  ca_context* context = nullptr;
  if (int made = ca_context_create(&context); made != CA_SUCCESS)
    return make_error(std::string("sounds: ") + ca_strerror(made));
  ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Sorrelvane", CA_PROP_APPLICATION_ID,
                          application_id.c_str(), nullptr);
  // Connects to the sound server now, so the first sound does not wait for
  // it on the thread that reports the recording.
  if (int opened = ca_context_open(context); opened != CA_SUCCESS) {
    ca_context_destroy(context);
    return make_error(std::string("sounds: ") + ca_strerror(opened));
  }
  return std::unique_ptr<platform::SoundPlayer>(std::make_unique<CanberraPlayer>(context));
}

}  // namespace sorrelvane::canberra
