// The desktop's sound theme through libcanberra (the freedesktop.org sound
// theme names, played by PulseAudio).
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/sounds.h"

namespace sorrelvane::canberra {

// The theme's sounds, played on the event sound role so the desktop's own
// event-sound volume and mute apply; the sound server names them after the
// application's reverse-DNS id.
Result<std::unique_ptr<platform::SoundPlayer>> open_sound_player(const std::string& application_id);

}  // namespace sorrelvane::canberra
