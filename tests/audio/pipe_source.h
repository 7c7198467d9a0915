// A PulseAudio pipe source for one test, made the server's default source
// unless asked otherwise: whatever the test writes to its FIFO is what a
// recorder gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tests/common/temp_home.h"

namespace sorrelvane {

class PipeSource {
 public:
  // format: a PulseAudio sample format name such as "s16le" or "float32le".
  PipeSource(const std::string& format, uint32_t sample_rate, uint16_t channels, bool make_default = true);
  ~PipeSource();
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  // Writes in chunks of 20 ms of audio, 20 ms apart, like a live microphone.
  // Feed only while a recorder runs: the server does not read the FIFO otherwise.
  void feed(std::span<const std::byte> audio);
  // Removes the source while recorders may still be connected to it.
  void unload();
  // The server's name for it.
  const std::string& name() const { return name_; }

 private:
  std::filesystem::path fifo() const { return dir_.path() / "fifo"; }

  TempDir dir_{"sorrelvane-pipe-"};
  std::string name_;
  std::string module_;
  std::size_t chunk_bytes_;
};

// Whether some recording stream of the server is connected and uncorked.
bool recorder_running();
bool no_recorder();

}  // namespace sorrelvane
