// A small blocking HTTP client over libcurl: one request per call, no
// connection kept between calls. Used for the model download and the cleanup
// request.
//
// Certificates are checked against a copy of the public root list built into
// the program, never against the system store. Redirects are followed (at most
// 10 hops); only http and https are spoken, and a request that starts on https
// never leaves it: a redirect to plain http fails the request. Proxies come from the environment:
// http_proxy (and HTTP_PROXY outside CGI), https_proxy, all_proxy and no_proxy,
// in lower or upper case.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace sorrelvane::http {

// The built-in root certificates (PEM).
std::string_view builtin_roots();

struct Options {
  // Longest wait for the connection and the first byte of the answer.
  std::chrono::milliseconds response_timeout{std::chrono::seconds(30)};
  // Longest stretch without any data arriving, at any point; zero means none.
  // A transfer that keeps moving is never cut short by this.
  std::chrono::seconds silence_timeout{0};
  // The root certificates to trust (PEM).
  std::string_view trusted_roots = builtin_roots();
  // Largest body accepted; a longer one ends the transfer with an error. Zero
  // means no limit.
  uint64_t max_body_bytes = 0;
  // Sent as "Authorization: Bearer …" when not empty (POST only); never logged.
  std::string bearer_token;
  // Longest time for the whole exchange, from the start of the connection to
  // the last byte of the answer, however it trickles; zero means no limit.
  std::chrono::milliseconds total_timeout{0};
  // When set and true, the transfer ends with an error within about a second.
  const std::atomic<bool>* stop = nullptr;
};

// Receives the body piece by piece; an error ends the transfer with it.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

// GET with no headers of our own. A status of 400-599 fails before any of the
// body is delivered. The body reaches the sink in pieces of at most
// BODY_CHUNK_BYTES, never held whole in memory.
//
// Errors of both calls have a kind: Timeout when a time limit of the options
// ran out (or the connection could not be made in time), TooLarge past
// max_body_bytes, Unavailable when no server could be reached (name not
// resolved, connection refused); a sink's error keeps its own.
inline constexpr size_t BODY_CHUNK_BYTES = 8192;
Result<void> get(const std::string& url, const Options& options, const BodySink& sink);

struct Response {
  long status = 0;
  std::string body;
};

// POST with the given content type as the only header of our own. Any status
// is an answer: the caller reads the body.
Result<Response> post(const std::string& url, std::string_view content_type, std::string_view body,
                      const Options& options);

}  // namespace sorrelvane::http
