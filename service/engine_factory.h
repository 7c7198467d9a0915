// The engine the settings name: none for "rules", a forwarder for "openai",
// llama.cpp in this process for "local" (when built with it).
#pragma once

#include <memory>

#include "common/result.h"
#include "service/engine.h"
#include "service/settings.h"

namespace sorrelvane::service {

// Null for engine "rules". An error (one line, no secret in it) when the
// settings cannot make the engine: a missing endpoint, an unfit key file,
// engine "local" in a build without llama.cpp.
Result<std::shared_ptr<Engine>> make_engine(const Settings& settings);

// Whether this build can run engine "local".
bool local_engine_built();

}  // namespace sorrelvane::service
