// The service's HTTP contract, over real connections to the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "cleanup/clean_text.h"
#include "cleanup/rules.h"
#include "tests/service/running_service.h"

namespace sorrelvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Compared as one string, so the order and spacing of the directives count: a change to the
// service's policy has to be repeated here.
constexpr const char* PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

// Asks the running service over a connection of its own. Reading the counters must not change
// "refused" or "cleaned", since AccessTest reads them before and after a request and expects an
// exact difference. If no answer comes the body is empty and json::parse throws, which fails the
// test.
json counts(int port) {
  return json::parse(http_exchange(port, http_request(port, "GET", "/api/status")).body)["counts"];
}

// Each test gets a new process with its own home folder, so counters start from zero and settings
// saved by one test are not seen by another.
class ServiceTest : public testing::Test {
 protected:
  RunningService service{std::vector<std::string>{}};
  // Must stay below service: members are initialised in the order of declaration, and the port is
  // known only after the constructor has read the listening line. It is 0 if that line did not
  // come in time.
  int port = service.port();
};

TEST_F(ServiceTest, AnswersTheClientsRequestWithTheRulesText) {
  const std::string raw = "  so um the report is ready  ";
  HttpAnswer answer = http_exchange(port, clean_request(port, json{{"raw", raw}, {"tone", "email"}}.dump()));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  // The expected text comes from the same rules called in this process, so the test holds the
  // service to them without repeating what they do. Comparing parsed values leaves the order of
  // keys and the spacing free.
  EXPECT_EQ(json::parse(answer.body),
            (json{{"clean", clean_with_rules(raw, "email")}, {"cleaned_by", "rules"}}));
}

TEST_F(ServiceTest, TheDesktopClientUsesItsAnswer) {
  CleanedText cleaned = clean_text_with_outcome("  hello there ", "message", service.base_url());
  // The text alone would not prove that the service was used, because the rules called locally
  // give the same one.
  EXPECT_EQ(cleaned.by, CleanedBy::Service);
  EXPECT_EQ(cleaned.text, clean_with_rules("  hello there ", "message"));
}

TEST_F(ServiceTest, ThePageComesWithAStrictPolicyAndNoAnswerEverCarriesCors) {
  HttpAnswer page = http_exchange(port, http_request(port, "GET", "/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-security-policy"), PAGE_POLICY);
  EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
  // The policy allows scripts and styles only from the service itself, so a browser would block
  // inline ones. The page therefore has to load its script by address and carry no bare script tag
  // or style attribute.
  EXPECT_NE(page.body.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_EQ(page.body.find("style="), std::string::npos);

  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  // Covers the page's own origin and a foreign one, with ordinary requests and preflights, because
  // a CORS header on any of them could open the service to other sites.
  for (const std::string& request :
       {clean_request(port, R"({"raw":"x","tone":"auto"})", own), http_request(port, "GET", "/api/status", own),
        http_request(port, "OPTIONS", "/api/clean",
                     "Origin: http://elsewhere.example\r\nAccess-Control-Request-Method: POST\r\n"),
        http_request(port, "OPTIONS", "/api/clean", own)}) {
    HttpAnswer answer = http_exchange(port, request);
    // parse_answer gives status 0 when no proper answer came. Without this line an empty head
    // would pass the search for forbidden headers.
    EXPECT_NE(answer.status, 0) << request;
    EXPECT_EQ(answer.head.find("access-control-"), std::string::npos) << request;
    EXPECT_EQ(answer.header("cache-control"), "no-store") << request;
  }
}

// The request is built by a function because the port is known only once the test's service runs.
// A lambda without captures converts to this pointer.
struct AccessCase {
  const char* name;
  std::string (*request)(int port);
  int status;
};

class AccessTest : public ServiceTest, public testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, RefusesWhatIsNotTheClientsOwnKindOfRequest) {
  // Taken before the request, so that the check below measures this one refusal.
  const int refused_before = counts(port)["refused"];
  HttpAnswer answer = http_exchange(port, GetParam().request(port));
  EXPECT_EQ(answer.status, GetParam().status) << answer.body;
  if (GetParam().status != 200) {
    EXPECT_EQ(counts(port)["refused"], refused_before + 1);
    // The process is new for this case, so zero means that the refused text was never cleaned.
    EXPECT_EQ(counts(port)["cleaned"], 0);
  }
}

constexpr const char* BODY = R"({"raw":"hello","tone":"auto"})";

// The client's request with one more header line.
std::string with(int port, const std::string& header) { return clean_request(port, BODY, header + "\r\n"); }
// An empty type leaves the header out altogether, which is a different case from sending it with
// no value.
std::string posted_as(int port, const std::string& type, const std::string& body, const char* path = "/api/clean") {
  return http_request(port, "POST", path, type.empty() ? "" : "Content-Type: " + type + "\r\n", body);
}
std::string own(int port) { return "127.0.0.1:" + std::to_string(port); }

// The accepted cases come first, and most refusals change one thing in them. A Host given by a
// case replaces the default one, because http_request adds its own only when the headers have
// none. The port belongs to the origin: with the service on 40000, a page from 40001 is foreign. A
// body that is not a JSON object is refused with 403 and counted like a foreign request, while a
// JSON object with bad fields gets 400 in the test below.
INSTANTIATE_TEST_SUITE_P(
    Requests, AccessTest,
    testing::Values(
        AccessCase{"Plain", [](int p) { return clean_request(p, BODY); }, 200},
        AccessCase{"OwnOrigin", [](int p) { return with(p, "Origin: http://" + own(p)); }, 200},
        AccessCase{"LocalhostName", [](int p) { return with(p, "Host: localhost:" + std::to_string(p)); }, 200},
        AccessCase{"JsonWithCharset", [](int p) { return posted_as(p, "application/json; charset=utf-8", BODY); }, 200},
        AccessCase{"ForeignOrigin", [](int p) { return with(p, "Origin: http://evil.example"); }, 403},
        AccessCase{"OpaqueOrigin", [](int p) { return with(p, "Origin: null"); }, 403},
        AccessCase{"OtherPortOrigin", [](int p) { return with(p, "Origin: http://" + own(p + 1)); }, 403},
        AccessCase{"ReboundHost", [](int p) { return with(p, "Host: evil.example:" + std::to_string(p)); }, 403},
        AccessCase{"HostWithoutPort", [](int p) { return with(p, "Host: 127.0.0.1"); }, 403},
        AccessCase{"NoHost", [](int) { return std::string("GET /api/status HTTP/1.0\r\n\r\n"); }, 403},
        AccessCase{"TextPlain", [](int p) { return posted_as(p, "text/plain", BODY); }, 403},
        AccessCase{"FormEncoded",
                   [](int p) { return posted_as(p, "application/x-www-form-urlencoded", "raw=x"); }, 403},
        AccessCase{"NoContentType", [](int p) { return posted_as(p, "", BODY); }, 403},
        AccessCase{"MalformedJson", [](int p) { return clean_request(p, R"({"raw":"x",)"); }, 403},
        AccessCase{"JsonArray", [](int p) { return clean_request(p, R"(["raw","x"])"); }, 403},
        AccessCase{"SettingsNotJson",
                   [](int p) { return posted_as(p, "application/json", "x=1", "/api/settings"); }, 403},
        AccessCase{"Oversize",
                   [](int p) { return clean_request(p, json{{"raw", std::string(300 * 1024, 'a')}}.dump()); }, 413},
        AccessCase{"Chunked",
                   [](int p) {
                     // No body argument is passed, so http_request adds no Content-Length. The
                     // chunks, five bytes and then the closing empty one, are appended by hand,
                     // and 411 is the status for a missing length.
                     return http_request(p, "POST", "/api/clean",
                                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
                            "5\r\nhello\r\n0\r\n\r\n";
                   },
                   411}),
    [](const auto& info) { return std::string(info.param.name); });

// Both bodies are JSON objects with the right content type, so they pass the access checks and
// fail only on "raw": a number in the first, absent in the second.
TEST_F(ServiceTest, FieldsOfTheWrongTypeAreABadRequest) {
  EXPECT_EQ(http_exchange(port, clean_request(port, R"({"raw":7,"tone":"auto"})")).status, 400);
  EXPECT_EQ(http_exchange(port, clean_request(port, R"({"tone":"auto"})")).status, 400);
}

TEST_F(ServiceTest, ASlowClientIsCutOffWhileOthersAreServed) {
  // Headers, then nothing: cut at the pause limit (3 s).
  Connection stalled(port);
  // Announces 100 bytes of body and sends none, so the service is left waiting for the rest.
  ASSERT_TRUE(stalled.send(http_request(port, "POST", "/api/clean",
                                        "Content-Type: application/json\r\nContent-Length: 100\r\n")));
  // One byte a second never pauses long, but the whole request has 10 s.
  Connection trickling(port);
  // The request has over 90 bytes, so at one a second it could not be complete before the 10 s are
  // up. The thread ends by itself when sending fails after the service has closed the connection.
  std::thread trickle([&] {
    for (char c : http_request(port, "GET", "/api/status", std::string(40, 'X') + ": y\r\n")) {
      if (!trickling.send(std::string(1, c))) return;
      std::this_thread::sleep_for(1s);
    }
  });
  auto started = std::chrono::steady_clock::now();
  // Answered while both slow connections are still open. From here to the join the checks are
  // EXPECT, not ASSERT: returning early would destroy a thread that was not joined, which ends the
  // whole program.
  EXPECT_EQ(http_exchange(port, clean_request(port, BODY)).status, 200);
  // The 20 s only keep a broken service from hanging the test. The real bound is checked below:
  // the 3 s pause limit with 2 s to spare.
  stalled.receive_all(20s);
  EXPECT_TRUE(stalled.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s + 2s);
  // Reads while the other thread still writes to the same socket. That works because the two
  // directions are independent and send changes no member of the connection.
  trickling.receive_all(20s);
  EXPECT_TRUE(trickling.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s + 3s);
  trickle.join();
}

TEST_F(ServiceTest, SettingsAreWrittenWholeKeepingUnknownKeys) {
  // The path under the home folder holds because RunningService removes XDG_CONFIG_HOME from the
  // child's environment.
  const auto file = service.home() / ".config" / "sorrelvane" / "cleanup-service.json";
  auto post = [&](const std::string& body) {
    return http_exchange(port, http_request(port, "POST", "/api/settings", "Content-Type: application/json\r\n", body));
  };
  HttpAnswer saved = post(R"({"deadline_ms":900,"idle_minutes":2,"colour":"red"})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(saved.body)["settings"]["deadline_ms"], 900);
  json written = json::parse(read_text_file(file));
  EXPECT_EQ(written["deadline_ms"], 900);
  // An unknown key in a request is ignored without an error, and it does not reach the file.
  EXPECT_FALSE(written.contains("colour"));

  // An unknown key that is already in the file is treated differently: it must survive the next
  // save. That save names only deadline_ms, so idle_minutes has to keep its 2 from the first one.
  written["theme"] = "kept";
  write_text_file(file, written.dump());
  EXPECT_EQ(post(R"({"deadline_ms":1200})").status, 200);
  EXPECT_EQ(json::parse(read_text_file(file)), (json{{"deadline_ms", 1200}, {"idle_minutes", 2}, {"theme", "kept"}}));

  // A value out of range, an unknown engine, and an engine chosen without the endpoint it needs.
  for (const char* bad : {R"({"deadline_ms":5})", R"({"engine":"magic"})", R"({"engine":"openai","endpoint":""})"}) {
    HttpAnswer refused = post(bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_TRUE(json::parse(refused.body).contains("error"));
  }
  // The refused requests left the file as the last good one wrote it.
  EXPECT_EQ(json::parse(read_text_file(file))["deadline_ms"], 1200);
}

TEST_F(ServiceTest, StopsCleanlyOnTerm) {
  ::kill(service.process().pid(), SIGTERM);
  auto status = service.process().wait_for_exit();
  ASSERT_TRUE(status);
  // A program that does not handle SIGTERM is killed by it and has no exit code. This tells an
  // orderly exit from such a death before the code is read.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(ServiceTokenTest, EveryRequestNeedsTheBearerToken) {
  TempDir folder;
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The file ends with a newline that is not part of the token: the header below is accepted
  // without it.
  RunningService service({"--token-file", write_secret(folder.path() / "token", token + "\n").string()});
  const int port = service.port();
  ASSERT_NE(port, 0) << service.process().errors();
  const std::string body = R"({"raw":"hi","tone":"auto"})";
  EXPECT_EQ(http_exchange(port, clean_request(port, body)).status, 401);
  EXPECT_EQ(http_exchange(port, clean_request(port, body, "Authorization: Bearer wrong\r\n")).status, 401);
  // The right token with one character more must fail, so comparing only the beginning is not
  // enough.
  EXPECT_EQ(http_exchange(port, clean_request(port, body, "Authorization: Bearer " + token + "x\r\n")).status, 401);
  // The page needs the token as well, not just the API.
  EXPECT_EQ(http_exchange(port, http_request(port, "GET", "/", "")).status, 401);
  EXPECT_EQ(http_exchange(port, clean_request(port, body, "Authorization: Bearer " + token + "\r\n")).status, 200);
  // The team reaches it by a name of its own.
  const std::string team_host = "Authorization: Bearer " + token + "\r\nHost: dictation.lan:7711\r\n";
  // With a token the Host check gives way: without one, a foreign name in Host is refused with
  // 403, as in the ReboundHost case.
  EXPECT_EQ(http_exchange(port, clean_request(port, body, team_host)).status, 200);

  // Starts from the client's usual options and adds only the token, so the request is otherwise
  // the one the desktop client sends.
  http::Options options = cleanup_http_options();
  options.bearer_token = token;
  EXPECT_EQ(clean_text_with_outcome("hello", "auto", service.base_url(), options).by, CleanedBy::Service);
  // The service runs with tracing on and has just handled the token several times, yet its error
  // output must not contain it.
  EXPECT_EQ(service.process().errors().find(token), std::string::npos);
}

using Args = std::vector<std::string>;
using Folder = const std::filesystem::path&;

// The options come from a function because several cases first write a file into the folder, which
// exists only while the test runs.
struct StartCase {
  const char* name;
  Args (*options)(Folder folder);  // given a fresh folder
  int exit_code;
};

class StartTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartTest, RefusesToStartWithOneLine) {
  TempDir folder;
  // There is no listening line to wait for, since the program is expected to exit. The port stays
  // 0 and is not used.
  RunningService service(GetParam().options(folder.path()), /*wait_ready=*/false);
  auto status = service.process().wait_for_exit();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), GetParam().exit_code);
  const std::string errors = service.process().errors();
  EXPECT_TRUE(errors.starts_with("sorrelvane: ")) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  // The secrets written for these cases begin with this word, so a message that quoted one would
  // be caught.
  EXPECT_EQ(errors.find("sesame"), std::string::npos);
  // The listening line goes to this output, so an empty one also shows that the service never
  // announced a port.
  EXPECT_EQ(service.process().output(), "");
}

using std::filesystem::perms;
// The cases with wrong permissions add a single read bit to this, so that bit is the only
// difference from an accepted mode.
constexpr perms OWNER_ONLY = perms::owner_read | perms::owner_write;

// A secret file "sesame…" in the folder, with the given permissions.
std::string secret(Folder folder, perms permissions = OWNER_ONLY, const std::string& text = "sesame-0123456789") {
  // The permissions are set after the file is written and replace its mode, so the umask of the
  // test run does not affect them.
  return write_secret(folder / "secret", text, permissions).string();
}

// Gives the engine, endpoint and key file together, so a case has to spoil only one of them.
Args forwarding_with_key(const std::string& endpoint, const std::string& key_file) {
  return {"--engine", "openai", "--endpoint", endpoint, "--api-key-file", key_file};
}

// Exit code 2 is for a command line that cannot be understood: an unknown option or a malformed
// listen address. Code 1 is for options that are well formed but ask for something the service
// refuses, and an unknown engine name belongs there. A token file that holds just a newline counts
// as having no token.
INSTANTIATE_TEST_SUITE_P(
    Refusals, StartTest,
    testing::Values(
        StartCase{"OtherMachinesWithoutToken", [](Folder) { return Args{"--listen", "0.0.0.0:0"}; }, 1},
        StartCase{"TokenReadableByOthers",
                  [](Folder f) { return Args{"--token-file", secret(f, OWNER_ONLY | perms::others_read)}; }, 1},
        StartCase{"TokenNotAFile", [](Folder f) { return Args{"--token-file", f.string()}; }, 1},
        StartCase{"EmptyToken", [](Folder f) { return Args{"--token-file", secret(f, OWNER_ONLY, "\n")}; }, 1},
        StartCase{"KeyReadableByGroup",
                  [](Folder f) {
                    // The endpoint is on this machine, unlike the one in the next case, where the
                    // key file is private and the address is at fault. Each of the two cases thus
                    // tests one rule.
                    return forwarding_with_key("http://127.0.0.1:9/v1", secret(f, OWNER_ONLY | perms::group_read));
                  },
                  1},
        StartCase{"KeyOverPlainHttpElsewhere",
                  [](Folder f) { return forwarding_with_key("http://203.0.113.7/v1", secret(f)); }, 1},
        StartCase{"OpenAiWithoutEndpoint", [](Folder) { return Args{"--engine", "openai"}; }, 1},
        StartCase{"UnknownEngine", [](Folder) { return Args{"--engine", "magic"}; }, 1},
        StartCase{"BadSettingsFile",
                  [](Folder f) {
                    // Written here, when the test runs, because the folder is new for each case.
                    // The unclosed brace makes the file invalid JSON.
                    write_text_file(f / "s.json", "{not json");
                    return Args{"--settings", (f / "s.json").string()};
                  },
                  1},
        StartCase{"UnknownOption", [](Folder) { return Args{"--colour", "red"}; }, 2},
        StartCase{"BadListen", [](Folder) { return Args{"--listen", "somewhere"}; }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
