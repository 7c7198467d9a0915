// What rewrites a transcript in the cleanup service: a language model, run
// here or behind an OpenAI-compatible endpoint. The service asks it on one
// inference thread and checks every answer before using it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"

namespace sorrelvane::service {

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

struct RewriteJob {
  // The same constant instructions first on every call, so that an engine
  // can keep the prompt's prefix cached; the fenced transcript last.
  std::vector<ChatMessage> messages;
  // Generation stops after this many tokens (a bound relative to the input).
  size_t max_tokens = 0;
  // An engine stops generating at this time, or as soon as cancel is set,
  // and returns an error: the service has answered without it.
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* cancel = nullptr;
};

// What the companion page shows of an engine.
struct EngineStatus {
  std::string engine;       // "local", "openai"
  std::string model;        // the model file's or the endpoint's model name
  std::string model_state;  // "not loaded", "loading", "loaded", "failed: …", "remote"
  bool sends_text_away = false;  // true when the text leaves this machine
};

class Engine {
 public:
  virtual ~Engine() = default;
  // The model's answer to the job's messages. Called on the inference thread
  // only, one job at a time; may load the model first.
  virtual Result<std::string> rewrite(const RewriteJob& job) = 0;
  // Any thread.
  virtual EngineStatus status() const = 0;
  // Frees the model's memory after idle minutes; the next job loads it again.
  // Inference thread.
  virtual void unload() {}
};

}  // namespace sorrelvane::service
