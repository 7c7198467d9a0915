// Who may use the service, checked on every request before its body is read:
// the bearer token when one is set, a Host header naming the service (against
// DNS rebinding), no foreign Origin, and a POST body that is plain JSON of a
// bounded size.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

namespace sorrelvane::service {

inline constexpr size_t MAX_BODY_BYTES = 256 * 1024;

struct AccessPolicy {
  // Lower-case Host values that name the service; empty accepts any (the
  // token then guards it).
  std::vector<std::string> host_names;
  // "http://" + each name: the service's own page.
  std::vector<std::string> origins;
  std::string token;  // empty: no token needed
};

// The loopback policy for the address bound, or, with a token, one that
// needs the token and accepts any host name.
AccessPolicy make_access_policy(const std::vector<std::string>& host_names, std::string token);

struct Refusal {
  int status = 0;  // 0: not refused
  std::string reason;
};

Refusal check_request(const httplib::Request& request, const AccessPolicy& policy);

// Whether the request came from this machine.
bool from_loopback(const httplib::Request& request);

}  // namespace sorrelvane::service
