// Files written whole, and files written piece by piece.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace sorrelvane {

// Writes beside the target and renames over it, so a crash or a full disk
// never leaves a truncated file behind. False on any failure.
bool replace_file_atomically(const std::filesystem::path& path, const std::string& bytes);

// A file written from its start: created, or emptied when it exists. Closed
// when dropped. Errors carry the system's description.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  Result<void> write(std::string_view bytes);

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace sorrelvane
