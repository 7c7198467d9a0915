// The desktop's sound theme through libcanberra (the freedesktop.org sound
// theme names, played by PulseAudio).
#pragma once

#include <memory>

#include "common/result.h"
#include "platform/sounds.h"

namespace sorrelvane::canberra {

// The theme's sounds, played on the event sound role so the desktop's own
// event-sound volume and mute apply.
Result<std::unique_ptr<platform::SoundPlayer>> open_sound_player();

}  // namespace sorrelvane::canberra
