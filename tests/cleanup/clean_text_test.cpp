/*
 * Runs the cleanup call against servers on this machine and checks whether a transcript comes back
 * as the service's rewrite or as the text of the built-in rules. A test starts a server with a
 * scripted answer, points SORRELVANE_API at it, calls clean with deadlines of a second and
 * compares the result with rules_text(). The variable belongs to the whole process, so it must be
 * set before the call and stay in place until the call returns. Answers, stalls, size limits,
 * redirects and proxies are covered, and one group also checks the reported outcome and the line
 * on standard error.
 */
#include "cleanup/clean_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "cleanup/clean.h"
#include "cleanup/rules.h"
#include "tests/common/loopback_server.h"
#include "tests/common/temp_home.h"
#include "tests/common/tls_server.h"

namespace sorrelvane {
namespace {

using namespace std::chrono_literals;

// Padded, so that even rules that only trim it change it.
constexpr const char* RAW = " the raw transcript  ";

// What a failed service leaves: the rules' text.
std::string rules_text() { return clean_with_rules(RAW, "auto"); }

// The client's own deadlines, each cut to a second; one it lacks stays absent.
http::Options short_timeouts() {
  // Starting from the client's real options keeps the deadline tests honest: a total deadline of
  // zero stays zero here, so if the client stopped setting one, the slow-body test would receive
  // its complete answer and fail.
  http::Options options = cleanup_http_options();
  if (options.response_timeout > 0s) options.response_timeout = 1s;
  if (options.total_timeout > 0s) options.total_timeout = 1s;
  return options;
}

// The text of a dictation's cleanup with the built-in choice saved, which
// SORRELVANE_API overrides in these tests.
std::string clean_text(std::string_view raw, std::string_view tone, const http::Options& options) {
  // Drops the record of who produced the text; CleanOutcomeTest calls clean directly because it
  // needs that too.
  return clean(raw, tone, CleanupChoice{}, {}, options).text;
}

// A server that gives every request the same answer, and SORRELVANE_API
// pointing at it.
struct CleanupService {
  // The handler holds its own copy of the answer, because it runs after the constructor's
  // parameter is gone.
  explicit CleanupService(std::string answer)
      : server([answer](const std::string&, LoopbackServer::Connection& c) { c.send(answer); }),
        api("SORRELVANE_API", server.url().c_str()) {}
  // Must stay declared before api: members are initialised in declaration order, and api's
  // initialiser asks the server for its URL. Destruction runs the other way, so api goes before
  // the server does.
  LoopbackServer server;
  ScopedEnv api;
};

struct AnswerCase {
  const char* name;
  const char* status;
  const char* body;
  const char* expected;  // nullptr: the rules' text
};

class CleanAnswerTest : public testing::TestWithParam<AnswerCase> {};

// The conditional yields a std::string, and its first branch is taken only for a non-null pointer,
// so a null expected value is not turned into a string.
TEST_P(CleanAnswerTest, UsesOnlyANonBlankCleanString) {
  const auto& c = GetParam();
  CleanupService service(LoopbackServer::answer(c.status, c.body));
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), c.expected ? c.expected : rules_text());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CleanAnswerTest,
    testing::Values(
        AnswerCase{"Clean", "200 OK", R"({"clean":"Tidy text."})", "Tidy text."},
        AnswerCase{"StatusIgnored", "500 Internal Server Error", R"({"clean":"Still used."})", "Still used."},
        AnswerCase{"SpacesKept", "200 OK", R"({"clean":"  padded \n"})", "  padded \n"},
        AnswerCase{"ExtraMembersIgnored", "200 OK", R"({"id":7,"clean":"x","tone":["a"]})", "x"},
        AnswerCase{"NonAscii", "200 OK", R"({"clean":"caf\u00e9 \u65e5\u672c"})", "caf\u00e9 \u65e5\u672c"},
        AnswerCase{"Null", "200 OK", R"({"clean":null})", nullptr},
        AnswerCase{"Absent", "200 OK", R"({"text":"no"})", nullptr},
        AnswerCase{"Blank", "200 OK", R"({"clean":" \t\u3000\u00a0"})", nullptr},
        AnswerCase{"Empty", "200 OK", R"({"clean":""})", nullptr},
        AnswerCase{"NotAString", "200 OK", R"({"clean":42})", nullptr},
        AnswerCase{"NotAnObject", "200 OK", R"(["Tidy text."])", nullptr},
        AnswerCase{"InvalidJson", "200 OK", R"({"clean":"cut)", nullptr},
        AnswerCase{"NoBody", "502 Bad Gateway", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The body is compared as one string, so the order of the members, the lack of spaces between them
// and the choice of escapes all count. Quotes, backslash and newline are escaped; the dash and the
// accented and Japanese letters travel as plain UTF-8.
TEST(CleanTextTest, SendsCompactJsonWithStandardEscapes) {
  CleanupService service(LoopbackServer::answer("200 OK", R"({"clean":"ok"})"));
  const std::string raw = "He said \"hi\" \\ then\nleft \u2014 caf\u00e9 \u65e5\u672c";
  EXPECT_EQ(clean_text(raw, "email", short_timeouts()), "ok");

  auto requests = service.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "POST /api/clean HTTP/1.1");
  // The leading line break ties the match to the start of a header line.
  EXPECT_NE(requests[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(request_body(requests[0]),
            "{\"raw\":\"He said \\\"hi\\\" \\\\ then\\nleft \u2014 caf\u00e9 \u65e5\u672c\",\"tone\":\"email\"}");
}

// The path is appended to the base without merging slashes, which is why the request line has two
// of them.
TEST(CleanTextTest, BaseEndingInSlashIsSentAsFormed) {
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("200 OK", R"({"clean":"ok"})"));
  });
  ScopedEnv api("SORRELVANE_API", server.url("/").c_str());
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), "ok");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "POST //api/clean HTTP/1.1");
}

// An empty base stands for the local service, which cannot be had here.
TEST(CleanTextTest, EmptyBaseIsTheLocalServiceAndWithoutOneGivesTheRulesText) {
  ScopedEnv api("SORRELVANE_API", "");
  EXPECT_EQ(choice_in_effect({}), (CleanupChoice{CleanupMode::Service, "", ""}));
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), rules_text());
}

TEST(CleanTextTest, BaseThatIsNotUtf8IsNoOverride) {
  // The byte 0xFF cannot occur in UTF-8.
  ScopedEnv api("SORRELVANE_API", "http://127.0.0.1:1/\xff");
  EXPECT_FALSE(cleanup_api_override());
  // Saved as Off because an override puts the mode at Service, as the empty base shows; getting
  // Off back proves that the saved choice won.
  const CleanupChoice saved{CleanupMode::Off, "", ""};
  EXPECT_EQ(choice_in_effect(saved), saved);
}

TEST(CleanTextTest, NoServiceGivesTheRulesText) {
  // With nothing listening on this port the connection is refused, so this covers a failure that
  // comes before any deadline.
  ScopedEnv api("SORRELVANE_API", "http://127.0.0.1:1");
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), rules_text());
}

// The server reads the request, optionally begins its answer, then goes quiet
// for far longer than the shortened time-outs.
class StalledServiceTest : public testing::TestWithParam<const char*> {};

TEST_P(StalledServiceTest, GivesTheRulesTextAfterTheTimeOut) {
  const std::string begun = GetParam();
  LoopbackServer server([begun](const std::string&, LoopbackServer::Connection& c) {
    c.send(begun);
    c.pause(30s);
  });
  ScopedEnv api("SORRELVANE_API", server.url().c_str());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), rules_text());
  // Half of the server's 30 s pause: a client that waited for the server would miss it, while
  // deadlines of 1 s leave ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// Silence from the start, a body cut after 15 of its announced 40 bytes, and headers with no body
// at all.
INSTANTIATE_TEST_SUITE_P(Stalls, StalledServiceTest,
                         testing::Values("",
                                         "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"clean\":\"never",
                                         "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n"));

// A body that keeps trickling in and would be a usable answer, but is not
// complete within the deadline, still counts as failed: the answer as a
// whole has a deadline.
TEST(CleanTextTest, SlowBodyPastItsDeadlineGivesTheRulesText) {
  // The body is 10 + 20 + 2 = 32 bytes, and at 100 ms a byte it takes about 3.2 s against a total
  // deadline of 1 s. No single gap comes near a second, so a limit on idle time alone would let it
  // through.
  const std::string body = R"({"clean":")" + std::string(20, 'a') + R"("})";
  LoopbackServer server([&body](const std::string&, LoopbackServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (char byte : body) {
      // Stops sending as soon as either call reports false, rather than playing out the remaining
      // bytes.
      if (!c.send(std::string(1, byte)) || !c.pause(100ms)) return;
    }
  });
  ScopedEnv api("SORRELVANE_API", server.url().c_str());
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), rules_text());
}

// Each part arrives within its own time-out (the status line, then the rest),
// but the exchange as a whole takes longer than the deadline.
TEST(CleanTextTest, TricklingStatusLineCountsTowardsTheDeadline) {
  // The status line is 17 bytes at 50 ms each, about 0.85 s. The rest is 44 bytes in 11 pieces,
  // about 0.55 s. Each part fits in a second, but together they take about 1.4 s.
  const std::string body = R"({"clean":"Tidy text."})";
  const std::string rest = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  LoopbackServer server([&rest](const std::string&, LoopbackServer::Connection& c) {
    for (char byte : std::string("HTTP/1.1 200 OK\r\n"))
      if (!c.send(std::string(1, byte)) || !c.pause(50ms)) return;
    for (size_t at = 0; at < rest.size(); at += 4)
      if (!c.send(rest.substr(at, 4)) || !c.pause(50ms)) return;
  });
  ScopedEnv api("SORRELVANE_API", server.url().c_str());
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), rules_text());
}

TEST(CleanTextTest, AnswerLargerThanTheCapGivesTheRulesText) {
  // The JSON around the rewrite adds 12 bytes, so the body is 12 over the cap although the rewrite
  // alone just equals it. The comparison sits inside EXPECT_TRUE so that a failure does not print
  // the huge strings.
  const std::string rewrite(MAX_ANSWER_BYTES, 'a');
  CleanupService service(LoopbackServer::answer("200 OK", R"({"clean":")" + rewrite + R"("})"));
  EXPECT_TRUE(clean_text(RAW, "auto", short_timeouts()) == rules_text());
}

TEST(CleanTextTest, AnswerWithinTheCapIsUsed) {
  // With the 12 bytes of JSON around it the body ends 8 bytes below the cap.
  const std::string rewrite(MAX_ANSWER_BYTES - 20, 'a');
  CleanupService service(LoopbackServer::answer("200 OK", R"({"clean":")" + rewrite + R"("})"));
  EXPECT_TRUE(clean_text(RAW, "auto", short_timeouts()) == rewrite);
}

// A service on https that redirects to plain http: the transcript is not sent
// again in clear text, no clear-text answer is taken, the rules' text is used.
class DowngradeTest : public testing::TestWithParam<int> {};

TEST_P(DowngradeTest, RedirectToPlainHttpGivesTheRulesText) {
  // Static, so the parameterised cases share one TLS server, started by the first of them.
  static TlsServer tls;
  LoopbackServer plain([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("200 OK", R"({"clean":"sent in clear text"})"));
  });
  ScopedEnv api("SORRELVANE_API", tls.redirect_url(GetParam(), plain.url("/elsewhere")).c_str());
  http::Options options = short_timeouts();
  const std::string roots = tls.certificate();
  // The client has to accept the test certificate to get as far as the redirect. If the handshake
  // failed, the rules' text would come back as well and the test would pass without testing
  // anything.
  options.trusted_roots = roots;
  EXPECT_EQ(clean_text(RAW, "auto", options), rules_text());
  // The returned text cannot show whether the transcript was sent on and the answer then
  // discarded; the plain server's own record can.
  EXPECT_TRUE(plain.requests().empty());
}

// 307 and 308 require the POST and its body to be repeated, which would resend the transcript;
// after a 302 clients commonly switch to GET, which leaves the clear-text answer as the concern.
INSTANTIATE_TEST_SUITE_P(Statuses, DowngradeTest, testing::Values(302, 307, 308));

// Whether the rewrite was used, and the one standard-error line that says
// why it was not.
struct OutcomeCase {
  const char* name;
  std::function<void(LoopbackServer::Connection&)> answer;  // nullptr: nothing listens
  bool cleaned;  // by the service; else by the rules instead
  const char* stderr_start;
};

class CleanOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(CleanOutcomeTest, TellsWhetherTheRewriteWasUsed) {
  const auto& c = GetParam();
  std::optional<LoopbackServer> server;
  if (c.answer) server.emplace([&c](const std::string&, LoopbackServer::Connection& connection) { c.answer(connection); });
  ScopedEnv api("SORRELVANE_API", server ? server->url().c_str() : "http://127.0.0.1:1");
  // Capturing starts just before the call, so what the setup prints is not counted.
  testing::internal::CaptureStderr();
  CleanedText outcome = clean(RAW, "auto", CleanupChoice{}, {}, short_timeouts());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.by, c.cleaned ? CleanedBy::Service : CleanedBy::RulesInsteadOfService);
  EXPECT_EQ(outcome.text, c.cleaned ? "Tidy." : rules_text());
  // Only the start is compared, since the detail after the reason may vary. An empty start matches
  // anything, so for the cleaned case it is the line count below that demands silence.
  EXPECT_EQ(errors.rfind(c.stderr_start, 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.cleaned ? 0 : 1) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CleanOutcomeTest,
    testing::Values(
        OutcomeCase{"Cleaned",
                    [](LoopbackServer::Connection& c) { c.send(LoopbackServer::answer("200 OK", R"({"clean":"Tidy."})")); },
                    true, ""},
        OutcomeCase{"Down", nullptr, false, "sorrelvane: cleanup not used (down): "},
        OutcomeCase{"TimeOut", [](LoopbackServer::Connection& c) { c.pause(30s); }, false,
                    "sorrelvane: cleanup not used (time-out): "},
        OutcomeCase{"NotJson", [](LoopbackServer::Connection& c) { c.send(LoopbackServer::answer("200 OK", "<html>")); },
                    false, "sorrelvane: cleanup not used (bad answer): "},
        OutcomeCase{"Blank", [](LoopbackServer::Connection& c) { c.send(LoopbackServer::answer("200 OK", R"({"clean":" "})")); },
                    false, "sorrelvane: cleanup not used (bad answer): "}),
    [](const auto& info) { return std::string(info.param.name); });

// A null no_proxy or request_method leaves that variable unset for the case.
struct ProxyCase {
  const char* name;
  const char* variable;
  const char* no_proxy;
  const char* request_method;
  bool via_proxy;
};

class ProxyTest : public testing::TestWithParam<ProxyCase> {};

// The service's name does not resolve; only a proxy can reach it.
TEST_P(ProxyTest, HonoursTheProxyVariables) {
  const auto& c = GetParam();
  LoopbackServer proxy([](const std::string&, LoopbackServer::Connection& connection) {
    connection.send(LoopbackServer::answer("200 OK", R"({"clean":"via proxy"})"));
  });
  // Clears both spellings first, so that the proxy settings of the machine running the tests
  // cannot decide a case. This has to come before the case's own variables, which reuse some of
  // these names.
  ScopedEnv cleared[] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr}, {"https_proxy", nullptr},
                         {"HTTPS_PROXY", nullptr}, {"all_proxy", nullptr},  {"ALL_PROXY", nullptr},
                         {"no_proxy", nullptr},    {"NO_PROXY", nullptr},   {"REQUEST_METHOD", nullptr}};
  ScopedEnv api("SORRELVANE_API", "http://cleanup.invalid");
  ScopedEnv variable(c.variable, proxy.url().c_str());
  ScopedEnv no_proxy("NO_PROXY", c.no_proxy);
  ScopedEnv request_method("REQUEST_METHOD", c.request_method);

  // As the host name cannot be resolved, the rules' text here means that the proxy was passed
  // over.
  EXPECT_EQ(clean_text(RAW, "auto", short_timeouts()), c.via_proxy ? "via proxy" : rules_text());
  if (c.via_proxy) {
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A full URL in the request line is the form used towards a proxy; a direct request would name
    // just the path.
    EXPECT_EQ(requests[0].rfind("POST http://cleanup.invalid/api/clean HTTP/1.1\r\n", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyTest,
    testing::Values(ProxyCase{"LowerCase", "http_proxy", nullptr, nullptr, true},
                    ProxyCase{"UpperCase", "HTTP_PROXY", nullptr, nullptr, true},
                    ProxyCase{"AllProxy", "ALL_PROXY", nullptr, nullptr, true},
                    ProxyCase{"NoProxyListsTheHost", "HTTP_PROXY", "cleanup.invalid", nullptr, false},
                    // Under CGI, HTTP_PROXY may come from a request header.
                    ProxyCase{"UpperCaseIgnoredUnderCgi", "HTTP_PROXY", nullptr, "GET", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
