// Test helpers for the speech tests: model files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sorrelvane {

// Writes a small whisper.cpp model with random weights; options as
// write_test_model.py takes them.
inline void write_test_model(const std::filesystem::path& path, const std::string& options = "") {
  std::filesystem::create_directories(path.parent_path());
  const std::string command = std::string(PYTHON) + " " + TEST_MODEL_SCRIPT + " '" + path.string() + "' " + options;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write the test model");
}

// Where the model store keeps the model under a TempHome.
inline std::filesystem::path model_path_in(const std::filesystem::path& home) {
  return home / ".local/share/Sorrelvane/models/ggml-base.en.bin";
}

}  // namespace sorrelvane
