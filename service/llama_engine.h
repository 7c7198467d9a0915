// The local engine: an instruction-tuned GGUF model run on this machine's CPU
// by llama.cpp. The text never leaves the machine.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "service/engine.h"

namespace sorrelvane::service {

class LlamaEngine : public Engine {
 public:
  // The model loads on the first job, not here. One inference thread by
  // default: on a busy desktop more threads make each token slower.
  explicit LlamaEngine(std::string model_path, int threads = 1);
  ~LlamaEngine() override;
  LlamaEngine(const LlamaEngine&) = delete;
  LlamaEngine& operator=(const LlamaEngine&) = delete;

  // Greedy decoding of the model's answer, with the model's own chat
  // template. The tokens of the previous prompt stay evaluated, so a job
  // whose prompt begins the same way evaluates only the rest.
  Result<std::string> rewrite(const RewriteJob& job) override;
  EngineStatus status() const override;
  void unload() override;

 private:
  struct Loaded;  // the model, its context and what that context holds

  Result<Loaded*> loaded();
  void set_state(std::string state);

  const std::string model_path_;
  const int threads_;
  std::unique_ptr<Loaded> loaded_;
  mutable std::mutex state_mutex_;  // status() is called from any thread
  std::string state_ = "not loaded";
};

}  // namespace sorrelvane::service
