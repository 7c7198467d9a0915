// The service's state behind its HTTP front: the settings in force, the
// settings file, the inference thread with its engine, and counts of what
// it did.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "service/cleanup_pipeline.h"
#include "service/inference_worker.h"
#include "service/settings.h"

namespace sorrelvane::service {

class CleanupService {
 public:
  // The engine is made from `settings` first; an error when it cannot be.
  static Result<std::unique_ptr<CleanupService>> create(SettingsFile file, Settings settings);

  // The request arrived at `arrival`; the answer comes by arrival + deadline.
  Cleaned clean(std::string_view raw, std::string_view tone, std::chrono::steady_clock::time_point arrival);

  // Applies the changes, remakes the engine when its settings changed and
  // writes the settings file whole. Unknown keys of the request are ignored;
  // those already in the file are kept.
  Result<void> change_settings(const nlohmann::json& changes);

  // Engine, model and its state, whether text leaves the machine, settings
  // (the key file's path, never the key) and the counts.
  nlohmann::json status() const;

  void count_refusal() { ++refused_; }

 private:
  CleanupService(SettingsFile file, Settings settings, std::shared_ptr<Engine> engine);

  mutable std::mutex settings_mutex_;
  SettingsFile file_;
  Settings settings_;
  InferenceWorker worker_;
  std::atomic<unsigned long> cleaned_{0}, by_model_{0}, refused_{0};
};

}  // namespace sorrelvane::service
