// Files written whole, files written piece by piece, and files read only when
// they are what they claim to be. Error texts name the path; the kind is
// NotFound for a missing file, TooLarge past a size limit and Io when the
// system refuses an open, a read or a write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace sorrelvane {

// Files this program creates are 0600 and its folders 0700, whatever the
// umask: they hold what the user said, and a umask of 000 must not make them
// world-writable.

// Creates the folder and its missing parents, each 0700; those already there
// are left as they are (a symbolic link to another disk, say).
Result<void> create_private_folders(const std::filesystem::path& folder);

// The folder made the user's alone: created (with its parents) when missing,
// refused when it is a symbolic link or belongs to another user, then set to
// 0700 through the descriptor that was checked, so that a link put there
// meanwhile is never followed. For folders in shared places such as the
// runtime folder.
Result<void> claim_private_folder(const std::filesystem::path& folder);

// Writes beside the target and renames over it, so a crash or a full disk
// never leaves a truncated file behind. False on any failure.
bool replace_file_atomically(const std::filesystem::path& path, const std::string& bytes);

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

// An exclusive flock(2) on a folder, which every process that takes it on the
// same folder shares: one holder at a time, whatever the process. Released
// when dropped, and by the system when its holder dies.
class FolderLock {
 public:
  // Waits for the lock, asking stop_requested a few times a second; gives up
  // with an error once it says so.
  static Result<FolderLock> acquire(const std::filesystem::path& folder, const std::function<bool()>& stop_requested);
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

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
