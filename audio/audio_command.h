#pragma once

namespace sorrelvane {

// What the controller asks of the capture thread.
enum class AudioCommand { Start, Stop };

}  // namespace sorrelvane
