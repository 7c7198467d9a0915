#pragma once

namespace sorrelvane {

// What the controller asks of the capture thread. Drop is a cancelled
// dictation's: the recording stops, if it still goes on, and what it
// recorded is emptied from the buffer.
enum class AudioCommand { Start, Stop, Drop };

}  // namespace sorrelvane
