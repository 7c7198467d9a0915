// How the dictation key is used: held while speaking, or tapped to start and
// tapped again to stop, for whoever cannot hold a key while speaking.
#pragma once

namespace sorrelvane {

enum class KeyMode { Hold, Toggle };

}  // namespace sorrelvane
