#pragma once

namespace sorrelvane {

// What the controller asks of the capture thread. Drop is a cancelled
// dictation's: the recording stops, if it still goes on, and what it
// recorded is emptied from the buffer. Release comes after every dictation,
// once its recording has been read: the recording is emptied too, and the
// memory it took is handed back to the system.
enum class AudioCommand { Start, Stop, Drop, Release };

}  // namespace sorrelvane
