// Test helpers: whole files, their modes under a chosen umask, and a
// stand-in program that records how it was started.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace sorrelvane {

// The whole file; empty when it cannot be read.
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The umask of the test's process for its scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of the entry itself (a link is not followed); 0 when
// there is none.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Creates the parent folders first.
inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An executable script at `program` that writes its argument count and then
// each argument, one a line, to `record`. The record appears whole (through a
// rename), so a test may read it as soon as it exists.
inline void write_argument_recorder(const std::filesystem::path& program, const std::filesystem::path& record) {
  write_text_file(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + ".tmp' && mv '" +
                               record.string() + ".tmp' '" + record.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

}  // namespace sorrelvane
