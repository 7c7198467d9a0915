// Cleanup service addresses: which ones are taken, and which name this machine.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace sorrelvane {

// A service address as it is saved: http or https with a host, no user name,
// query or fragment, trailing "/" removed. "" (the local service) is kept.
Result<std::string> checked_service_url(std::string_view url);

// The host of such an address, in lower case ("[::1]" keeps its brackets).
Result<std::string> service_url_host(std::string_view url);

// Whether the address names this machine (localhost, 127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);

}  // namespace sorrelvane
