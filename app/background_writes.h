// Disk writes the UI thread hands off: the settings file and the autostart
// entry. A slow or stalled disk then never holds up the hot key's edges,
// which the UI thread delivers. One worker thread, started on first use,
// runs the jobs one at a time in the order they were posted.
#pragma once

#include <functional>

namespace sorrelvane {

// Any thread; never waits for the disk. When the writing thread cannot be
// started, the job runs at once on the caller's thread instead.
void write_in_background(std::function<void()> job);

// Returns once every job posted before the call has run.
void wait_for_background_writes();

}  // namespace sorrelvane
