/*
 * Answers a rewrite job with one POST to a chat-completions endpoint. rewrite() turns the job's
 * messages into JSON, gives the request whatever time the job has left and takes the text out of
 * the reply. The endpoint, model and key are set by the constructor and only read afterwards, so
 * one call leaves nothing behind for the next. status() tells from the endpoint's host alone
 * whether text leaves the machine, without connecting.
 */
#include "service/openai_engine.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "common/http.h"
#include "service/listen_address.h"

namespace sorrelvane::service {
namespace {

using Clock = std::chrono::steady_clock;

// No chat answer to a dictation comes near this.
constexpr uint64_t MAX_ANSWER_BYTES = 1024 * 1024;

std::string request_body(const std::string& model, const RewriteJob& job) {
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& message : job.messages) messages.push_back({{"role", message.role}, {"content", message.content}});
  nlohmann::json body = {{"model", model},        {"messages", messages}, {"max_tokens", job.max_tokens},
                         {"temperature", 0},      {"stream", false}};
  // Invalid UTF-8 in a message would make dump() throw; with replace, U+FFFD is written in its
  // place.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// choices[0].message.content, or an error saying what the answer lacked.
Result<std::string> answer_text(const http::Response& response) {
  if (response.status != 200) return make_error("endpoint answered HTTP " + std::to_string(response.status));
  static const nlohmann::json::json_pointer content("/choices/0/message/content");
  auto document = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  // A body that does not parse becomes a discarded value, which is no object, so it ends here too.
  // contains() comes first because operator[] on a non-const document can add what is missing.
  if (!document.is_object() || !document.contains(content) || !document[content].is_string()) {
    return make_error("endpoint's answer has no choices[0].message.content");
  }
  return document[content].get<std::string>();
}

// The job's time left, for the connection and for the answer alike.
http::Options options_until(Clock::time_point deadline, const std::string& api_key) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  http::Options options;
  // In whole milliseconds, 0.4 ms left becomes 0, and a deadline passed since rewrite() looked
  // gives zero or less; either way 1 ms is asked for.
  options.response_timeout = std::max(left, std::chrono::milliseconds(1));
  options.total_timeout = options.response_timeout;
  options.max_body_bytes = MAX_ANSWER_BYTES;
  options.bearer_token = api_key;
  return options;
}

std::string url_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  std::string text(host);
  curl_free(host);
  // "[::1]" becomes "::1", the bare form is_loopback_host() takes.
  if (text.size() > 2 && text.front() == '[') text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

bool is_loopback_url(const std::string& url) {
  std::string host = url_host(url);
  return host == "localhost" || is_loopback_host(host);
}

// With the trailing slashes gone, a base ending in "/v1//" still gives "/v1/chat/completions".
OpenAiEngine::OpenAiEngine(std::string endpoint, std::string model, std::string api_key)
    : endpoint_(std::move(endpoint)), model_(std::move(model)), api_key_(std::move(api_key)) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

Result<std::string> OpenAiEngine::rewrite(const RewriteJob& job) {
  if (Clock::now() >= job.deadline || (job.cancel && job.cancel->load()))
    return make_error("no time left", ErrorKind::Timeout);
  auto answer = http::post(endpoint_ + "/chat/completions", "application/json", request_body(model_, job),
                           options_until(job.deadline, api_key_));
  if (!answer) return with_prefix("endpoint: ", answer.error());
  return answer_text(answer.value());
}

EngineStatus OpenAiEngine::status() const {
  return {"openai", model_, "remote", !is_loopback_url(endpoint_)};
}

}  // namespace sorrelvane::service
