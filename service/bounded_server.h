// cpp-httplib's server with every connection held to time limits: one
// request per connection, its head and body within a fixed time and with no
// long pause, its answer written without a long stall. A client that sends
// slowly or stops (slow loris) loses its worker within those limits.
#pragma once

#include <httplib.h>

#include <chrono>

namespace sorrelvane::service {

struct ConnectionLimits {
  std::chrono::milliseconds whole_request{10000};  // from accept to the last byte of the body
  std::chrono::milliseconds pause{3000};           // longest wait for the next bytes
  std::chrono::milliseconds write{5000};           // longest wait for room to send
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ConnectionLimits limits) : limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
};

}  // namespace sorrelvane::service
