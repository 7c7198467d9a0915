// Test helpers: whole files, and a stand-in program that records how it was
// started.
#pragma once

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
