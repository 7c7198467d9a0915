/*
 * Turns the text of the listen option into an address, and an address back into the forms used in
 * messages and Host headers. Parsing leaves a numeric host without brackets, and the formatting
 * functions count on that, adding the brackets again for IPv6.
 */
#include "service/listen_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace sorrelvane::service {
namespace {

bool is_ipv4(const std::string& host) {
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool is_ipv6(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The whole text must be a number: "80x" stops early at the x and is refused, as are an empty
// text, "-1" and "65536".
Result<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return make_error("bad port \"" + std::string(text) + "\"");
  }
  return port;
}

}  // namespace

Result<ListenAddress> parse_listen_address(const std::string& text) {
  // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:7711"
  // splits into "[::1]" and "7711", and the brackets then come off.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return make_error("--listen wants HOST:PORT, not \"" + text + "\"");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  if (!is_ipv4(host) && !is_ipv6(host)) return make_error("--listen wants an IP address, not \"" + host + "\"");
  auto port = parse_port(std::string_view(text).substr(colon + 1));
  if (!port) return make_error("--listen: " + port.error().message);
  return ListenAddress{host, port.value()};
}

bool is_loopback_host(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string host_and_port(const std::string& host, int port) {
  std::string name = is_ipv6(host) ? "[" + host + "]" : host;
  return name + ":" + std::to_string(port);
}

std::vector<std::string> accepted_host_names(const ListenAddress& bound) {
  std::vector<std::string> hosts = {is_ipv6(bound.host) ? "[" + bound.host + "]" : bound.host};
  if (is_loopback_host(bound.host)) hosts.push_back("localhost");
  std::vector<std::string> names;
  for (const auto& host : hosts) {
    names.push_back(host + ":" + std::to_string(bound.port));
    if (bound.port == 80) names.push_back(host);
  }
  return names;
}

}  // namespace sorrelvane::service
