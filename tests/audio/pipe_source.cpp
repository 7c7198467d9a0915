/*
 * Loads a PulseAudio pipe source through pactl and plays raw audio into its FIFO at live speed.
 * The constructor keeps the module index that pactl prints, and unload() uses it to remove the
 * source. The two query functions read the server's list of recording streams, so tests can wait
 * for a recorder before feeding and for its end afterwards.
 */
#include "tests/audio/pipe_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/common/command_output.h"

namespace sorrelvane {

namespace {

std::size_t bytes_per_sample(const std::string& format) {
  if (format == "u8" || format == "alaw" || format == "ulaw") return 1;
  if (format == "s16le") return 2;
  if (format == "s24le") return 3;
  // Formats not named above, such as s32le, float32le and s24-32le, take four bytes.
  return 4;
}

// Its standard output; throws when it fails.
std::string pactl(const std::string& arguments) {
  auto result = run_command("pactl " + arguments);
  if (result.exit_status != 0) throw std::runtime_error("failed: pactl " + arguments);
  return result.output;
}

}  // namespace

bool recorder_running() { return pactl("list source-outputs").find("Corked: no") != std::string::npos; }

// Not the opposite of recorder_running(): a corked stream is still listed, so both are false then.
bool no_recorder() { return pactl("list short source-outputs").empty(); }

// A chunk is a fiftieth of a second: 48000 Hz stereo s16le gives 960 * 2 * 2 = 3840 bytes. The
// name is derived from dir_, which must stay declared before name_ in the class.
PipeSource::PipeSource(const std::string& format, uint32_t sample_rate, uint16_t channels, bool make_default)
    : name_("sv_test_" + dir_.path().filename().string().substr(std::string("sorrelvane-pipe-").size())),
      chunk_bytes_(sample_rate / 50 * channels * bytes_per_sample(format)) {
  module_ = pactl("load-module module-pipe-source source_name=" + name_ + " file=" + fifo().string() +
                  " format=" + format + " rate=" + std::to_string(sample_rate) +
                  " channels=" + std::to_string(channels));
  // pactl ends the index with a newline, which must not end up in the unload command.
  module_.erase(module_.find_last_not_of('\n') + 1);
  if (make_default) pactl("set-default-source " + name_);
}

PipeSource::~PipeSource() { unload(); }

void PipeSource::unload() {
  // Makes a second call harmless, as when a test unloads the source and the destructor follows.
  if (module_.empty()) return;
  // Also runs from the destructor: must not throw.
  const int status = std::system(("pactl unload-module " + module_).c_str());
  static_cast<void>(status);
  module_.clear();
}

void PipeSource::feed(std::span<const std::byte> audio) {
  // Opening a FIFO for writing blocks until some process has it open for reading.
  const int fd = ::open(fifo().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open fifo");
  for (std::size_t offset = 0; offset < audio.size(); offset += chunk_bytes_) {
    const auto chunk = audio.subspan(offset, std::min(chunk_bytes_, audio.size() - offset));
    // A short write counts as a failure too, since the rest of the chunk would be missing from the
    // recording.
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      ::close(fd);
      throw std::runtime_error("write fifo");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
}

}  // namespace sorrelvane
