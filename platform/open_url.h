#pragma once

#include <string>

#include "common/result.h"

namespace sorrelvane::platform {

// Opens an address in the default browser through xdg-open, as a child that
// is not waited for. No shell is involved.
Result<void> open_url(const std::string& url);

}  // namespace sorrelvane::platform
