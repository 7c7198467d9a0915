#include "tests/audio/pipe_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace sorrelvane {

namespace {

std::size_t bytes_per_sample(const std::string& format) {
  if (format == "u8") return 1;
  if (format == "s16le") return 2;
  return 4;
}

}  // namespace

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen: " + command);
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool recorder_running() { return run("pactl list source-outputs").find("Corked: no") != std::string::npos; }

bool no_recorder() { return run("pactl list short source-outputs").empty(); }

PipeSource::PipeSource(const std::string& format, uint32_t sample_rate, uint16_t channels)
    : chunk_bytes_(sample_rate / 50 * channels * bytes_per_sample(format)) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "sorrelvane-pipe-XXXXXX").string();
  if (!::mkdtemp(dir_template.data())) throw std::runtime_error("mkdtemp");
  dir_ = dir_template;
  const std::string name = "sv_test_" + dir_.filename().string().substr(std::string("sorrelvane-pipe-").size());
  module_ = run("pactl load-module module-pipe-source source_name=" + name + " file=" + (dir_ / "fifo").string() +
                " format=" + format + " rate=" + std::to_string(sample_rate) +
                " channels=" + std::to_string(channels));
  module_.erase(module_.find_last_not_of('\n') + 1);
  run("pactl set-default-source " + name);
}

PipeSource::~PipeSource() {
  unload();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PipeSource::unload() {
  if (module_.empty()) return;
  // Also runs from the destructor: must not throw.
  const int status = std::system(("pactl unload-module " + module_).c_str());
  static_cast<void>(status);
  module_.clear();
}

void PipeSource::feed(std::span<const std::byte> audio) {
  const int fd = ::open((dir_ / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open fifo");
  for (std::size_t offset = 0; offset < audio.size(); offset += chunk_bytes_) {
    const auto chunk = audio.subspan(offset, std::min(chunk_bytes_, audio.size() - offset));
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      ::close(fd);
      throw std::runtime_error("write fifo");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
}

}  // namespace sorrelvane
