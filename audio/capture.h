// The capture thread and the handlers it gives the audio input library.
// Start empties the recording and opens the chosen input device (the default
// one unless the user picked another); Stop drops the live stream. Failures
// become one line on standard error, nothing more: the controller sees them
// as an empty or short recording.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "audio/audio_command.h"
#include "common/channel.h"
#include "platform/audio_input.h"

namespace sorrelvane {

// Asked on every Start: the name of the input device to record, or "" for
// the default one. Any thread.
using MicrophoneChoice = std::function<std::string()>;

// The capture thread's body, on the audio host start-up chose. Returns once
// every sender of the channel is gone, after dropping the live stream.
void capture_loop(Receiver<AudioCommand> commands, platform::AudioHost& host, MicrophoneChoice microphone = {});

// Data handlers (audio thread): append to the process-wide RecordingBuffer.
void on_input_data(std::span<const float> data);
// Error handler (library thread): one line on standard error.
void on_stream_error(const std::string& description);

}  // namespace sorrelvane
