// Where the service listens, and the names a request may give for it.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace sorrelvane::service {

struct ListenAddress {
  std::string host;  // an IP address: "127.0.0.1", "::1", "0.0.0.0"
  int port = 0;      // 0: any free port
};

// "HOST:PORT" with an IPv4 address, "localhost" (taken as 127.0.0.1) or an
// IPv6 address in brackets.
Result<ListenAddress> parse_listen_address(const std::string& text);

// 127.0.0.0/8 and ::1: only this machine can connect.
bool is_loopback_host(const std::string& host);

// "127.0.0.1:7711", "[::1]:7711".
std::string host_and_port(const std::string& host, int port);

// The Host header values that name the listening address: the address and,
// on loopback, "localhost", each with the port (and without it on port 80).
std::vector<std::string> accepted_host_names(const ListenAddress& bound);

}  // namespace sorrelvane::service
