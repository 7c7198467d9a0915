/*
 * Builds an access policy from host names and a token, then answers a request with the first
 * refusal that applies; a status of 0 lets it through. check_request looks at the token, the Host,
 * the Origin and the method in that order, and hands only a POST on to body_refusal, which judges
 * by headers alone. Names are lowered both in the policy and in the request, so matching ignores
 * case. from_loopback stands apart and reads just the peer's address.
 */
#include "service/access_policy.h"

#include <algorithm>
#include <cctype>

#include "service/listen_address.h"
#include "service/secret_file.h"

namespace sorrelvane::service {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool listed(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool has_token(const httplib::Request& request, const std::string& token) {
  const std::string authorization = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // A second Authorization header is refused like a missing one, so the value compared is the only
  // one sent. The scheme test also keeps substr within the string.
  if (request.get_header_value_count("Authorization") != 1 || !authorization.starts_with(scheme)) return false;
  return secrets_equal(authorization.substr(scheme.size()), token);
}

// The media type without parameters, lower case: "application/json".
std::string media_type(const std::string& content_type) {
  // Without a ";" find gives npos and substr takes the whole value.
  std::string type = lower(content_type.substr(0, content_type.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
  return type;
}

// Asking for application/json makes a browser send a preflight before a page of another origin can
// post, and check_request refuses that OPTIONS request.
Refusal body_refusal(const httplib::Request& request) {
  if (media_type(request.get_header_value("Content-Type")) != "application/json") {
    return {403, "the body must be application/json"};
  }
  // A chunked body announces no size and a compressed one grows when unpacked, so Content-Length
  // would bound neither.
  if (request.has_header("Transfer-Encoding") || request.has_header("Content-Encoding")) {
    return {411, "the body must come with a Content-Length, uncompressed"};
  }
  if (request.get_header_value_count("Content-Length") != 1) {
    return {411, "the body must come with one Content-Length"};
  }
  // A body of exactly 262144 bytes still passes; one byte more gives 413.
  if (request.get_header_value<uint64_t>("Content-Length") > MAX_BODY_BYTES) {
    return {413, "the body is larger than " + std::to_string(MAX_BODY_BYTES / 1024) + " KiB"};
  }
  return {};
}

}  // namespace

AccessPolicy make_access_policy(const std::vector<std::string>& host_names, std::string token) {
  AccessPolicy policy;
  policy.token = std::move(token);
  for (const auto& name : host_names) policy.origins.push_back("http://" + lower(name));
  // With a token, the names a team reaches the service by are not known
  // here; a page that rebinds a name cannot know the token either.
  if (policy.token.empty()) {
    for (const auto& name : host_names) policy.host_names.push_back(lower(name));
  }
  return policy;
}

Refusal check_request(const httplib::Request& request, const AccessPolicy& policy) {
  if (!policy.token.empty() && !has_token(request, policy.token)) return {401, "a valid bearer token is needed"};
  // An empty list skips the name comparison, but exactly one Host header is needed even then.
  if (request.get_header_value_count("Host") != 1 ||
      (!policy.host_names.empty() && !listed(policy.host_names, lower(request.get_header_value("Host"))))) {
    return {403, "the Host header does not name this service"};
  }
  // A request without Origin passes, as clients other than browsers commonly send none.
  if (request.has_header("Origin") && !listed(policy.origins, lower(request.get_header_value("Origin")))) {
    return {403, "requests from other origins are refused"};
  }
  if (request.method == "POST") return body_refusal(request);
  if (request.method != "GET" && request.method != "HEAD") return {405, "method not allowed"};
  return {};
}

bool from_loopback(const httplib::Request& request) {
  std::string_view address = request.remote_addr;
  if (address.starts_with("::ffff:")) address.remove_prefix(7);  // IPv4 through an IPv6 socket
  return is_loopback_host(std::string(address));
}

}  // namespace sorrelvane::service
