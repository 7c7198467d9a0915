// Secrets kept in files: the service's bearer token and an endpoint's API
// key. A secret is only taken from a regular file of this user that no one
// else may read, and its text never appears in a message.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace sorrelvane::service {

// The file's text without surrounding white space. Refused when the file is
// not a regular file owned by this user, group or others have any access to
// it, it is larger than a few kilobytes, or it holds nothing.
Result<std::string> read_secret_file(const std::filesystem::path& path);

// Whether two secrets are equal, in a time that does not depend on where
// they differ or on their lengths.
bool secrets_equal(const std::string& a, const std::string& b);

}  // namespace sorrelvane::service
