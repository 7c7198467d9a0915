// What the model store tells while it fetches the model on its first use.
#pragma once

#include <cstdint>

namespace sorrelvane {

enum class ModelStage {
  Downloading,  // the file is absent: it is being fetched
  Reading,      // the file is there and being loaded
  Ready,        // loaded after a download: recognition starts now
};

// Told from the thread that needs the model; must not block it.
class ModelProgress {
 public:
  virtual ~ModelProgress() = default;
  virtual void on_model_stage(ModelStage stage) = 0;
  // The bytes received and the whole size, a few times a second.
  virtual void on_download_progress(uint64_t received, uint64_t total) = 0;
};

}  // namespace sorrelvane
