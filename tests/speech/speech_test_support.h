// Test helpers for the speech tests: an event recorder and model files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/events.h"

namespace sorrelvane {

class RecordingSink : public platform::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    if (on_emit) on_emit();
    events.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, std::string>> events;
  std::function<void()> on_emit;
};

// Writes a small whisper.cpp model with random weights.
inline void write_test_model(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const std::string command = std::string(PYTHON) + " " + TEST_MODEL_SCRIPT + " '" + path.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write the test model");
}

// Where the model store keeps the model under a TempHome.
inline std::filesystem::path model_path_in(const std::filesystem::path& home) {
  return home / ".local/share/Sorrelvane/models/ggml-base.en.bin";
}

}  // namespace sorrelvane
