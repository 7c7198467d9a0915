#include "common/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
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

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(system_error_text(errno), ErrorKind::Io);
    if (n == 0) return make_error("nothing written", ErrorKind::Io);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t PRIVATE_FOLDER = 0700;

// Opened for writing, new and 0600 whatever the umask.
int create_private_file(const std::filesystem::path& path, int extra_flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | extra_flags, PRIVATE_FILE);
  if (fd >= 0) (void)::fchmod(fd, PRIVATE_FILE);
  return fd;
}

}  // namespace

Result<void> create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), PRIVATE_FOLDER) != 0 && errno != EEXIST) return system_error_at(folder, errno);
  if (!std::filesystem::is_directory(folder, ec)) return path_error(folder, "not a folder");
  return {};
}

Result<void> claim_private_folder(const std::filesystem::path& folder) {
  if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), PRIVATE_FOLDER) != 0 && errno != EEXIST) return system_error_at(folder, errno);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return error == ELOOP || error == ENOTDIR ? path_error(folder, "not a folder of its own (a link?)", ErrorKind::Io)
                                              : system_error_at(folder, error);
  }
  struct stat info {};
  Result<void> claimed;
  if (::fstat(fd, &info) != 0) {
    claimed = system_error_at(folder, errno);
  } else if (info.st_uid != ::geteuid()) {
    claimed = path_error(folder, "belongs to another user", ErrorKind::Io);
  } else if ((info.st_mode & 07777) != PRIVATE_FOLDER && ::fchmod(fd, PRIVATE_FOLDER) != 0) {
    claimed = system_error_at(folder, errno);
  }
  ::close(fd);
  return claimed;
}

bool replace_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = create_private_file(temporary, 0);
  if (fd < 0) return false;
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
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
  int fd = create_private_file(path, O_NOFOLLOW);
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
  const int error = errno;
  ::close(fd);
  if (!synced) return system_error_at(folder, error);
  return {};
}

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder,
                                       const std::function<bool()>& stop_requested) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_error_at(folder, errno);
  // Polled rather than blocking, so that a quit never waits on another
  // process's download.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      return system_error_at(folder, error);
    }
    if (stop_requested()) {
      ::close(fd);
      return path_error(folder, "stopped while waiting for another download");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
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
  if (read.value() > max_bytes)
    return path_error(path, "larger than " + std::to_string(max_bytes) + " bytes", ErrorKind::TooLarge);
  bytes.resize(read.value());
  return bytes;
}

}  // namespace sorrelvane
