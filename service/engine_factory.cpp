/*
 * Chooses an engine by the name in the settings and checks what that engine needs before building
 * it, so a bad setting comes back as an error. SORRELVANE_HAVE_LLAMA decides at compile time
 * whether the local branch can build anything, and local_engine_built reports the same choice.
 */
#include "service/engine_factory.h"

#include "service/openai_engine.h"
#include "service/secret_file.h"
#ifdef SORRELVANE_HAVE_LLAMA
#include "service/llama_engine.h"
#endif

namespace sorrelvane::service {
namespace {

Result<std::shared_ptr<Engine>> make_openai_engine(const Settings& settings) {
  if (!settings.endpoint.starts_with("http://") && !settings.endpoint.starts_with("https://")) {
    return make_error("engine openai needs an http or https endpoint (--endpoint URL)");
  }
  std::string key;
  // Without a key file the key stays empty and the engine is made without one; a file that is
  // named but cannot be read is an error.
  if (!settings.api_key_file.empty()) {
    auto read = read_secret_file(settings.api_key_file);
    if (!read) return with_prefix("API key file ", read.error());
    key = std::move(read.value());
  }
  // All three conditions must hold: plain http to this machine may carry a key, and plain http
  // elsewhere is accepted when there is no key to send.
  if (!key.empty() && settings.endpoint.starts_with("http://") && !is_loopback_url(settings.endpoint)) {
    return make_error("the API key would cross the network unencrypted: use an https endpoint");
  }
  return std::shared_ptr<Engine>(std::make_shared<OpenAiEngine>(settings.endpoint, settings.endpoint_model, key));
}

// The build without llama.cpp never reads the parameter, hence maybe_unused.
Result<std::shared_ptr<Engine>> make_local_engine([[maybe_unused]] const Settings& settings) {
#ifdef SORRELVANE_HAVE_LLAMA
  if (settings.model.empty()) return make_error("engine local needs a model file (--model FILE.gguf)");
  return std::shared_ptr<Engine>(std::make_shared<LlamaEngine>(settings.model));
#else
  return make_error("engine local is not in this build (built without llama.cpp)");
#endif
}

}  // namespace

bool local_engine_built() {
#ifdef SORRELVANE_HAVE_LLAMA
  return true;
#else
  return false;
#endif
}

Result<std::shared_ptr<Engine>> make_engine(const Settings& settings) {
  if (settings.engine == "openai") return make_openai_engine(settings);
  if (settings.engine == "local") return make_local_engine(settings);
  // A success holding a null pointer, which callers must tell apart from an error.
  return std::shared_ptr<Engine>();
}

}  // namespace sorrelvane::service
