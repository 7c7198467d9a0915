// The kinds of the HTTP client's errors, which callers act on instead of
// reading the messages: against a loopback server that misbehaves on purpose.
#include "common/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "tests/common/loopback_server.h"

namespace sorrelvane {
namespace {

using namespace std::chrono_literals;

// Provokes one failure of the HTTP client per case and checks the kind of the error it returns. A
// case's answer function runs as the loopback server's handler, while the test posts with limits
// small enough for the failure to come quickly. The last test covers downloads, where the error
// comes from the caller's sink instead of the connection.
struct KindCase {
  const char* name;
  std::function<void(LoopbackServer::Connection&)> answer;  // nullptr: nothing listens
  ErrorKind kind;
};

class HttpErrorKind : public testing::TestWithParam<KindCase> {};

TEST_P(HttpErrorKind, TellsWhatWentWrong) {
  // Stays empty for NobodyListens; the request then goes to port 1, where a refused connection is
  // expected.
  std::optional<LoopbackServer> server;
  if (GetParam().answer)
    server.emplace([&](const std::string&, LoopbackServer::Connection& connection) { GetParam().answer(connection); });
  http::Options options;
  // Far below the 30 s the slow handlers pause, so the client gives up first.
  options.response_timeout = 300ms;
  options.total_timeout = 300ms;
  // LargerThanTheCap sends 11 bytes, one more than this.
  options.max_body_bytes = 10;
  auto answer = http::post(server ? server->url("/") : "http://127.0.0.1:1/", "text/plain", "x", options);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, GetParam().kind) << answer.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpErrorKind,
    testing::Values(
        KindCase{"NoAnswer", [](LoopbackServer::Connection& c) { c.pause(30s); }, ErrorKind::Timeout},
        KindCase{"BodyNeverEnds",
                 [](LoopbackServer::Connection& c) {
                   // Announces 5 bytes but sends 2, so the client has its headers and still waits
                   // for 3 more.
                   c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab");
                   c.pause(30s);
                 },
                 ErrorKind::Timeout},
        KindCase{"LargerThanTheCap",
                 [](LoopbackServer::Connection& c) { c.send(LoopbackServer::answer("200 OK", std::string(11, 'a'))); },
                 ErrorKind::TooLarge},
        KindCase{"NobodyListens", nullptr, ErrorKind::Unavailable},
        KindCase{"NotHttp", [](LoopbackServer::Connection& c) { c.send("hello\r\n\r\n"); }, ErrorKind::Other}),
    [](const auto& info) { return std::string(info.param.name); });

// A sink's error ends the download with the sink's own kind.
TEST(HttpErrorKind, ASinksErrorKeepsItsKind) {
  LoopbackServer server(
      [](const std::string&, LoopbackServer::Connection& c) { c.send(LoopbackServer::answer("200 OK", "body")); });
  // The request itself succeeds; the sink refuses the data, and its message must come back without
  // a prefix.
  auto got = http::get(server.url("/"), {}, [](std::string_view) -> Result<void> {
    return make_error("disk full", ErrorKind::Io);
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "disk full");
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace sorrelvane
