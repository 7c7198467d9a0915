// A forwarder to an OpenAI-compatible chat-completions endpoint: Ollama,
// llama-server or a cloud API. The only engine whose text may leave this
// machine: it does whenever the endpoint is not on loopback.
#pragma once

#include <string>

#include "service/engine.h"

namespace sorrelvane::service {

class OpenAiEngine : public Engine {
 public:
  // endpoint: the base URL up to and including "/v1"; api_key: sent as a
  // bearer token when not empty, never logged.
  OpenAiEngine(std::string endpoint, std::string model, std::string api_key);

  Result<std::string> rewrite(const RewriteJob& job) override;
  EngineStatus status() const override;

 private:
  std::string endpoint_, model_, api_key_;
};

// Whether a URL's host is this machine (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(const std::string& url);

}  // namespace sorrelvane::service
