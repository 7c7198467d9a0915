// The service's HTTP side: the cleanup API, its status and settings, and the
// companion page, behind the access policy.
#pragma once

#include "common/result.h"
#include "service/access_policy.h"
#include "service/bounded_server.h"
#include "service/cleanup_service.h"
#include "service/listen_address.h"

namespace sorrelvane::service {

class HttpFront {
 public:
  explicit HttpFront(CleanupService& service);

  // Listens on the address; the port bound (the one asked for, or a free one
  // for port 0). Requests are served only from serve() on.
  Result<int> bind(const ListenAddress& address);
  void set_policy(AccessPolicy policy) { policy_ = std::move(policy); }
  // Serves until stop(), from any thread, or a failure of the listening socket.
  bool serve() { return server_.listen_after_bind(); }
  void stop() { server_.stop(); }

 private:
  void route();
  httplib::Server::HandlerResponse refuse_unless_allowed(const httplib::Request& request, httplib::Response& response);
  void clean(const httplib::Request& request, httplib::Response& response);
  void change_settings(const httplib::Request& request, httplib::Response& response);
  void refuse(httplib::Response& response, int status, const std::string& reason);

  CleanupService& service_;
  AccessPolicy policy_;
  BoundedServer server_;
};

}  // namespace sorrelvane::service
