/*
 * Puts the cleanup service behind an HTTP server. The constructor registers the routes, bind takes
 * the port, and serving starts separately after that. A request meets the access check first, and
 * only one that is not refused reaches a page file or an API handler. The API handlers turn JSON
 * into calls on the service and its results back into JSON. Requests run on several threads that
 * share the service and the policy; the policy is read without a lock, so it has to be set before
 * serving starts.
 */
#include "service/http_front.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "service/page.h"

namespace sorrelvane::service {
namespace {

using nlohmann::json;

// Enough threads for a team's dictations waiting on the one inference
// thread; more connections wait in the listening queue.
constexpr size_t WORKER_THREADS = 8;

// The replace handler swaps invalid UTF-8 for the replacement character; the default one would
// throw on such text while the answer is being written.
void send_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The body as a JSON object; nothing when it is not one.
std::optional<json> json_object(const std::string& body) {
  // With exceptions off, a syntax error gives a discarded value, which is not an object either, so
  // one test covers bad JSON as well as arrays and bare strings.
  auto document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  return document;
}

// Keeps absent and wrong apart: a missing key gives the fallback, a value that is not a string
// gives nothing. For "tone", {} yields "auto" and {"tone": 3} yields nullopt.
std::optional<std::string> text_member(const json& object, const char* key, std::string fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// On every answer, the page and errors alike. Never any CORS header: other
// origins are not to read what the service answers.
httplib::Headers security_headers() {
  return {{"Content-Security-Policy", std::string(PAGE_POLICY)},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"X-Frame-Options", "DENY"},
          {"Cache-Control", "no-store"}};
}

}  // namespace

HttpFront::HttpFront(CleanupService& service)
    : service_(service), server_(ConnectionLimits{}) {
  route();
}

// Both ways of binding are brought to one number, with -1 for failure, so a single test covers
// them. The error names the address asked for.
Result<int> HttpFront::bind(const ListenAddress& address) {
  int port = address.port == 0 ? server_.bind_to_any_port(address.host)
                                : (server_.bind_to_port(address.host, address.port) ? address.port : -1);
  if (port <= 0) return make_error("cannot listen on " + host_and_port(address.host, address.port));
  return port;
}

void HttpFront::route() {
  // The server takes ownership of the pool returned here and deletes it when it stops listening.
  server_.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  server_.set_payload_max_length(MAX_BODY_BYTES);
  server_.set_default_headers(security_headers());
  // Runs ahead of every route, so a handler added below is covered by the access check without any
  // code of its own.
  server_.set_pre_routing_handler([this](const auto& request, auto& response) {
    return refuse_unless_allowed(request, response);
  });
  // The exception's own text is withheld from the client, which learns only that something failed.
  server_.set_exception_handler([](const auto&, auto& response, std::exception_ptr) {
    send_json(response, 500, {{"error", "internal error"}});
  });
  for (const auto& file : page_files()) {
    // The lambda holds a reference to the table entry, not a copy, so what page_files() returns
    // has to outlive the server.
    server_.Get(std::string(file.path), [&file](const auto&, auto& response) {
      response.set_content(file.body.data(), file.body.size(), std::string(file.content_type).c_str());
    });
  }
  server_.Get("/api/status", [this](const auto&, auto& response) { send_json(response, 200, service_.status()); });
  server_.Post("/api/clean", [this](const auto& request, auto& response) { clean(request, response); });
  server_.Post("/api/settings", [this](const auto& request, auto& response) { change_settings(request, response); });
}

httplib::Server::HandlerResponse HttpFront::refuse_unless_allowed(const httplib::Request& request,
                                                                  httplib::Response& response) {
  Refusal refusal = check_request(request, policy_);
  // Status 0 means no objection; Unhandled lets the server go on to the routes, while Handled
  // sends the refusal as it stands.
  if (refusal.status == 0) return httplib::Server::HandlerResponse::Unhandled;
  refuse(response, refusal.status, refusal.reason);
  return httplib::Server::HandlerResponse::Handled;
}

// Refusals are counted here, so a 403 must go through this method; the 400 answers call send_json
// directly and stay out of the count.
void HttpFront::refuse(httplib::Response& response, int status, const std::string& reason) {
  service_.count_refusal();
  send_json(response, status, {{"error", reason}});
}

void HttpFront::clean(const httplib::Request& request, httplib::Response& response) {
  // Taken before the body is parsed, so parsing counts as part of the time since arrival.
  const auto arrival = std::chrono::steady_clock::now();
  // The client always sends a JSON object: anything else is refused like a
  // foreign request (403); an object with fields of the wrong type is a bad
  // request (400).
  auto body = json_object(request.body);
  if (!body) return refuse(response, 403, "the body must be a JSON object");
  auto raw = text_member(*body, "raw", "");
  auto tone = text_member(*body, "tone", "auto");
  // A missing "raw" has already become an empty string, so its presence is tested separately: {}
  // gets a 400, while {"raw": ""} goes through with tone "auto".
  if (!body->contains("raw") || !raw || !tone) {
    return send_json(response, 400, {{"error", "\"raw\" and \"tone\" must be strings"}});
  }
  Cleaned cleaned = service_.clean(*raw, *tone, arrival);
  nlohmann::json answer{{"clean", cleaned.text}, {"cleaned_by", cleaned.by_model ? "model" : "rules"}};
  // The member is left out altogether when there is no reason to report.
  if (!cleaned.model_not_used.empty()) answer["model_not_used"] = cleaned.model_not_used;
  send_json(response, 200, answer);
}

void HttpFront::change_settings(const httplib::Request& request, httplib::Response& response) {
  // Checked before the body is looked at, so a caller from another machine gets the same 403
  // whatever it sent.
  if (!from_loopback(request)) return refuse(response, 403, "settings change only from this machine");
  auto body = json_object(request.body);
  if (!body) return refuse(response, 403, "the body must be a JSON object");
  if (auto changed = service_.change_settings(*body); !changed) {
    return send_json(response, 400, {{"error", changed.error().message}});
  }
  // Answers with the status read after the change, which spares the client a second request.
  send_json(response, 200, service_.status());
}

}  // namespace sorrelvane::service
