/*
 * Reads and writes files through POSIX descriptors and reports failures as Errors, except for the
 * atomic replacement, which answers only true or false. Output either goes to a temporary file
 * that is renamed over the target, or piece by piece through OutputFile, from create to write to
 * sync. Input goes through InputFile, which takes type and size from the same descriptor it later
 * reads. The two classes own their descriptor, and -1 marks one that was moved away.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace sorrelvane {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

Error path_error(const std::filesystem::path& path, const std::string& what, ErrorKind kind = ErrorKind::Other) {
  return make_error(path.string() + ": " + what, kind);
}

// A call that failed with errno `error` on the path.
Error system_error_at(const std::filesystem::path& path, int error) {
  return path_error(path, system_error_text(error), error == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

// The system may accept only part of the bytes, so the view shrinks by what was taken: if 4 of 10
// are written, the next call gets the last 6. An interrupted call is repeated, and an empty view
// succeeds without any call.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(system_error_text(errno), ErrorKind::Io);
    // Treated as an error because repeating a call that makes no progress could loop forever.
    if (n == 0) return make_error("nothing written", ErrorKind::Io);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

bool replace_file_atomically(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  // Process id and counter keep processes and threads from sharing a name, as in
  // "a.txt.tmp-4211-0". Staying in the target's folder lets the rename replace it in one step.
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // The bytes must be on the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write; its own failure
  // counts as well.
  written = (::close(fd) == 0) && written;
  std::error_code ec;
  if (written) std::filesystem::rename(temporary, path, ec);
  if (!written || ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error_at(path, errno);
  // O_EXCL and O_NOFOLLOW: should something appear at the path meanwhile, the
  // open fails instead of writing through it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return system_error_at(path, errno);
  return OutputFile(fd, path);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutputFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_, bytes); !written) return with_prefix(path_.string() + ": ", written.error());
  return {};
}

Result<void> OutputFile::sync() {
  if (::fsync(fd_) != 0) return system_error_at(path_, errno);
  return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_error_at(folder, errno);
  const bool synced = ::fsync(fd) == 0;
  // Saved at once, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!synced) return system_error_at(folder, error);
  return {};
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer; O_NOCTTY keeps a
  // terminal at the path from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return system_error_at(path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return system_error_at(path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return path_error(path, "not a regular file");
  }
  const int64_t modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return InputFile(fd, static_cast<uint64_t>(info.st_size), modified_ns, path);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread takes its own offset and leaves the descriptor's position alone, so reads do not depend on
// earlier ones. The loop joins short reads until count is reached or the file ends.
Result<size_t> InputFile::read_at(uint64_t offset, char* into, size_t count) const {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, into + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error_at(path_, errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  auto file = InputFile::open(path);
  if (!file) return file.error();
  if (file.value().size() > max_bytes) {
    return path_error(path, "larger than " + std::to_string(max_bytes) + " bytes", ErrorKind::TooLarge);
  }
  // Read one byte past the size seen, to notice a file that grew meanwhile.
  std::string bytes(static_cast<size_t>(file.value().size()) + 1, '\0');
  auto read = file.value().read_at(0, bytes.data(), bytes.size());
  if (!read) return read.error();
  // With a limit of 100, a 100-byte file gets a 101-byte buffer; if it has grown, the extra byte
  // is filled and 101 > 100 refuses it.
  if (read.value() > max_bytes)
    return path_error(path, "larger than " + std::to_string(max_bytes) + " bytes", ErrorKind::TooLarge);
  // Drops the spare byte, and more if the file shrank after the open.
  bytes.resize(read.value());
  return bytes;
}

}  // namespace sorrelvane
