// The PulseAudio backend: the microphone on every session kind.
#pragma once

#include <memory>

#include "common/result.h"
#include "platform/audio_input.h"

namespace sorrelvane::pulse {

// The server's input devices and record streams on them.
std::unique_ptr<platform::AudioHost> open_audio_host();

Result<std::unique_ptr<platform::InputSourceWatch>> watch_input_sources(platform::InputSourcesHandler on_change);

}  // namespace sorrelvane::pulse
