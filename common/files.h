// Files written whole, files written piece by piece, and files read only when
// they are what they claim to be. Error texts name the path; the kind is
// NotFound for a missing file, TooLarge past a size limit and Io when the
// system refuses an open, a read or a write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace sorrelvane {

// Writes beside the target and renames over it, so a crash or a full disk
// never leaves a truncated file behind. The file gets `mode`, less the
// umask (0600 for one only its owner may read). False on any failure.
bool replace_file_atomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0666);

// A file written from its start. Whatever was at the path before (a leftover
// file, a symbolic link) is removed first and never followed or reused.
// Closed when dropped.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  Result<void> write(std::string_view bytes);
  // Flushes what was written to the disk itself.
  Result<void> sync();

 private:
  OutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// Flushes a folder's entries (a rename into it, say) to the disk.
Result<void> sync_folder(const std::filesystem::path& folder);

// A regular file opened for reading. The open never blocks (a FIFO or a
// device at the path is refused, not waited on) and the type is checked on
// the open descriptor, so what is checked is what is read.
class InputFile {
 public:
  static Result<InputFile> open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept
      : fd_(other.fd_), size_(other.size_), modified_ns_(other.modified_ns_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  uint64_t size() const { return size_; }
  // Modification time in nanoseconds since the epoch.
  int64_t modified_ns() const { return modified_ns_; }
  const std::filesystem::path& path() const { return path_; }
  // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
  Result<size_t> read_at(uint64_t offset, char* into, size_t count) const;

 private:
  InputFile(int fd, uint64_t size, int64_t modified_ns, std::filesystem::path path)
      : fd_(fd), size_(size), modified_ns_(modified_ns), path_(std::move(path)) {}
  int fd_;
  uint64_t size_;
  int64_t modified_ns_;
  std::filesystem::path path_;
};

// The whole of a regular file of at most max_bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace sorrelvane
