// The cleanup as chosen: the saved mode, SORRELVANE_API over it (but not
// over Off), and a service up, down or started on demand; what each gives,
// and what is sent.
#include "cleanup/cleanup_choice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cleanup/clean.h"
#include "cleanup/rules.h"
#include "cleanup/service_url.h"
#include "tests/common/loopback_server.h"
#include "tests/common/temp_home.h"

namespace sorrelvane {
namespace {

using namespace std::chrono_literals;

// Runs clean() against an HTTP server on the loopback interface and checks whom the result names
// as cleaner, its text, and the requests the server saw. The parameterised test turns each case
// into a saved choice, a value of SORRELVANE_API and a starter for the local service, then derives
// its expectations from the cleaner the case names. The tests after it use canned answers of their
// own to check the token header and the cleaned_by field; address checking and mode names need no
// server. The environment is shared by the whole process, so each test that calls clean() first
// sets or clears SORRELVANE_API through ScopedEnv, which restores it.
constexpr const char* RAW = " um so the raw transcript  ";
// The cases count on nobody listening on port 1, so that a connection is refused at once instead
// of running into a time-out.
constexpr const char* DOWN = "http://127.0.0.1:1";

// One set of states for both the saved address and SORRELVANE_API. Local and LocalNotStarted make
// sense only as saved_url: they give the same address as Nothing and differ in what the starter
// returns.
enum class Where { Nothing, Up, Down, Local, LocalNotStarted, NotUtf8 };

struct ChoiceCase {
  const char* name;
  CleanupMode mode;
  Where saved_url;  // Nothing: ""
  Where api;        // Nothing: SORRELVANE_API unset
  // The expected text, request count and number of error lines all follow from this one value.
  CleanedBy by;
};

// Holds no state. The plain tests below share its name but not its class; they form a suite of
// their own, because the parameterised one is prefixed with "Choices/".
class CleanupChoiceTest : public testing::TestWithParam<ChoiceCase> {};

// The one server plays whichever service is up, saved, local or from the environment, so its
// request count tells whether any text was sent to it.
TEST_P(CleanupChoiceTest, GivesTheChosenCleanupAndAsksOnlyTheServiceInEffect) {
  const auto& c = GetParam();
  LoopbackServer up([](const std::string&, LoopbackServer::Connection& connection) {
    connection.send(LoopbackServer::answer("200 OK", R"({"clean":"Tidy."})"));
  });
  // The byte 0xff never occurs in UTF-8, so NotUtf8 gives a value that cannot be decoded.
  auto address = [&](Where where) -> std::string {
    return where == Where::Up ? up.url() : where == Where::Down ? DOWN : where == Where::NotUtf8 ? "http://\xff" : "";
  };
  // A null pointer unsets the variable. The temporary string lives until the constructor returns,
  // and setenv has copied it by then.
  ScopedEnv api("SORRELVANE_API", c.api == Where::Nothing ? nullptr : address(c.api).c_str());
  const CleanupChoice saved{c.mode, address(c.saved_url), ""};
  int local_starts = 0;
  // Counts the call before it can fail, so LocalNotStarted still expects one start.
  const LocalService local = [&]() -> Result<std::string> {
    ++local_starts;
    if (c.saved_url == Where::LocalNotStarted) return make_error("no such program");
    return up.url();
  };
  http::Options options;
  options.response_timeout = 2s;

  // Only clean() runs between the two capture calls, so the lines counted below were written
  // during it.
  testing::internal::CaptureStderr();
  const CleanedText cleaned = clean(RAW, "auto", saved, local, options);
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ(cleaned.by, c.by);
  // Rules and RulesInsteadOfService share the last branch: a failed service must give exactly what
  // the rules alone give. For Nobody, even the outer spaces of RAW must survive.
  const std::string expected = c.by == CleanedBy::Service ? "Tidy."
                               : c.by == CleanedBy::Nobody ? RAW
                                                           : clean_with_rules(RAW, "auto");
  EXPECT_EQ(cleaned.text, expected);
  EXPECT_EQ(up.requests().size(), c.by == CleanedBy::Service ? 1u : 0u);
  // The starter may run only when the service mode is in effect without an override: LocalService
  // expects 1 start, ApiOverTheLocalService 0.
  const bool local_wanted = c.mode == CleanupMode::Service && c.api == Where::Nothing &&
                            (c.saved_url == Where::Local || c.saved_url == Where::LocalNotStarted);
  EXPECT_EQ(local_starts, local_wanted ? 1 : 0);
  // A rewrite not used says why in one line; nothing else writes any.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.by == CleanedBy::RulesInsteadOfService ? 1 : 0)
      << errors;
  if (c.by == CleanedBy::RulesInsteadOfService) {
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(errors.rfind("sorrelvane: cleanup not used (", 0), 0u) << errors;
  }
}

// The last argument names each case after its first field, so those names must be unique and free
// of spaces and punctuation. In ApiDownOverAServiceUp the override replaces the saved address, the
// connection fails, and the rules' text comes back with 0 requests at the running server: there is
// no second try at the saved service.
INSTANTIATE_TEST_SUITE_P(
    Choices, CleanupChoiceTest,
    testing::Values(
        ChoiceCase{"BuiltIn", CleanupMode::BuiltIn, Where::Up, Where::Nothing, CleanedBy::Rules},
        ChoiceCase{"OffSendsNothing", CleanupMode::Off, Where::Up, Where::Nothing, CleanedBy::Nobody},
        ChoiceCase{"ServiceUp", CleanupMode::Service, Where::Up, Where::Nothing, CleanedBy::Service},
        ChoiceCase{"ServiceDown", CleanupMode::Service, Where::Down, Where::Nothing, CleanedBy::RulesInsteadOfService},
        ChoiceCase{"LocalService", CleanupMode::Service, Where::Local, Where::Nothing, CleanedBy::Service},
        ChoiceCase{"LocalServiceNotStarted", CleanupMode::Service, Where::LocalNotStarted, Where::Nothing,
                   CleanedBy::RulesInsteadOfService},
        ChoiceCase{"ApiOverBuiltIn", CleanupMode::BuiltIn, Where::Nothing, Where::Up, CleanedBy::Service},
        // Off keeps the text on this machine whatever SORRELVANE_API says.
        ChoiceCase{"OffOverTheApi", CleanupMode::Off, Where::Nothing, Where::Up, CleanedBy::Nobody},
        ChoiceCase{"OffOverAnApiDown", CleanupMode::Off, Where::Up, Where::Down, CleanedBy::Nobody},
        ChoiceCase{"ApiOverAServiceDown", CleanupMode::Service, Where::Down, Where::Up, CleanedBy::Service},
        ChoiceCase{"ApiDownOverAServiceUp", CleanupMode::Service, Where::Up, Where::Down,
                   CleanedBy::RulesInsteadOfService},
        ChoiceCase{"ApiOverTheLocalService", CleanupMode::Service, Where::Local, Where::Up, CleanedBy::Service},
        ChoiceCase{"ApiNotUtf8IsNoOverride", CleanupMode::BuiltIn, Where::Up, Where::NotUtf8, CleanedBy::Rules},
        ChoiceCase{"ApiNotUtf8LeavesOff", CleanupMode::Off, Where::Up, Where::NotUtf8, CleanedBy::Nobody}),
    [](const auto& info) { return std::string(info.param.name); });

// A team service's token goes with the request; SORRELVANE_API stands for
// the whole choice, so it is not sent there.
TEST(CleanupChoiceTest, SendsTheTokenOnlyToTheSavedService) {
  LoopbackServer service([](const std::string&, LoopbackServer::Connection& connection) {
    connection.send(LoopbackServer::answer("200 OK", R"({"clean":"Tidy."})"));
  });
  const CleanupChoice saved{CleanupMode::Service, service.url(), "s3cret"};
  {
    ScopedEnv api("SORRELVANE_API", nullptr);
    EXPECT_EQ(clean(RAW, "auto", saved).by, CleanedBy::Service);
  }
  {
    // The same address as the saved one, so only where it came from differs; that alone must keep
    // the token back.
    ScopedEnv api("SORRELVANE_API", service.url().c_str());
    EXPECT_EQ(clean(RAW, "auto", saved).by, CleanedBy::Service);
  }
  auto requests = service.requests();
  // Stops here on a wrong count, since the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  // The line breaks on both sides pin the whole header line, not just a part of it.
  EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer s3cret\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1].find("Authorization"), std::string::npos) << requests[1];
}

// A service on this machine that answers with its rules in place of its
// model gave the built-in cleanup's text: marked so, without a complaint.
// Elsewhere, its rules are its own; and its rules alone, with no model, are
// its normal answer.
TEST(CleanupChoiceTest, RulesAnswerFromThisMachineCountsAsCleanedHere) {
  LoopbackServer service([](const std::string&, LoopbackServer::Connection& connection) {
    connection.send(LoopbackServer::answer("200 OK", R"({"clean":"Tidy.","cleaned_by":"rules","model_not_used":"too late"})"));
  });
  ScopedEnv api("SORRELVANE_API", nullptr);
  // Proxy settings of the machine running the test could redirect the requests. REQUEST_METHOD
  // marks a CGI process, where HTTP clients commonly ignore HTTP_PROXY.
  ScopedEnv cleared[] = {{"http_proxy", nullptr}, {"all_proxy", nullptr}, {"ALL_PROXY", nullptr},
                         {"no_proxy", nullptr},   {"NO_PROXY", nullptr},  {"REQUEST_METHOD", nullptr}};
  testing::internal::CaptureStderr();
  const CleanedText here = clean(RAW, "auto", {CleanupMode::Service, service.url(), ""});
  // Only a proxy reaches this name; the service behind it is elsewhere.
  ScopedEnv proxy("HTTP_PROXY", service.url().c_str());
  // Names under .invalid are reserved and never resolve, so an answer can only have come through
  // the proxy.
  const CleanedText elsewhere = clean(RAW, "auto", {CleanupMode::Service, "http://cleanup.invalid", ""});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(here.text, "Tidy.");
  EXPECT_EQ(here.by, CleanedBy::RulesInsteadOfService);
  EXPECT_EQ(elsewhere.text, "Tidy.");
  // The body was the same for both calls; only the host in the address makes the result differ.
  EXPECT_EQ(elsewhere.by, CleanedBy::Service);
  EXPECT_EQ(service.requests().size(), 2u);
}

// The body lacks only model_not_used compared with the test above, so cleaned_by alone must not
// turn the answer into RulesInsteadOfService.
TEST(CleanupChoiceTest, RulesAloneFromThisMachineAreTheServicesAnswer) {
  LoopbackServer service([](const std::string&, LoopbackServer::Connection& connection) {
    connection.send(LoopbackServer::answer("200 OK", R"({"clean":"Tidy.","cleaned_by":"rules"})"));
  });
  ScopedEnv api("SORRELVANE_API", nullptr);
  const CleanedText cleaned = clean(RAW, "auto", {CleanupMode::Service, service.url(), ""});
  EXPECT_EQ(cleaned.text, "Tidy.");
  EXPECT_EQ(cleaned.by, CleanedBy::Service);
}

struct UrlCase {
  const char* url;
  const char* saved;  // nullptr: refused
  bool loopback;
};

class ServiceUrlTest : public testing::TestWithParam<UrlCase> {};

// is_loopback_url gets the address as written, not the checked form, so it must also cope with
// refused ones and say false.
TEST_P(ServiceUrlTest, TakesOnlyHttpAddressesWithAHost) {
  const auto& c = GetParam();
  auto checked = checked_service_url(c.url);
  ASSERT_EQ(static_cast<bool>(checked), c.saved != nullptr) << c.url;
  if (c.saved) {
    EXPECT_EQ(checked.value(), c.saved);
  }
  EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ServiceUrlTest,
    testing::Values(UrlCase{"", "", false}, UrlCase{"http://127.0.0.1:7711", "http://127.0.0.1:7711", true},
                    UrlCase{"https://clean.example.org/", "https://clean.example.org", false},
                    UrlCase{"HTTPS://Clean.Example.org/team//", "HTTPS://Clean.Example.org/team", false},
                    UrlCase{"http://localhost:8080", "http://localhost:8080", true},
                    UrlCase{"http://[::1]:7711", "http://[::1]:7711", true},
                    UrlCase{"http://127.evil.example", "http://127.evil.example", false},
                    UrlCase{"http://127.0.0.1.evil.example", "http://127.0.0.1.evil.example", false},
                    UrlCase{"ftp://clean.example.org", nullptr, false}, UrlCase{"clean.example.org", nullptr, false},
                    UrlCase{"http://", nullptr, false}, UrlCase{"http://:80", nullptr, false},
                    UrlCase{"http://user@clean.example.org", nullptr, false},
                    UrlCase{"http://clean.example.org:0", nullptr, false},
                    UrlCase{"http://clean.example.org:65536", nullptr, false},
                    UrlCase{"http://clean.example.org:8a", nullptr, false},
                    UrlCase{"http://clean.example.org/?q", nullptr, false},
                    UrlCase{"http://clean example.org", nullptr, false},
                    UrlCase{"http://[::1", nullptr, false}, UrlCase{"http://\xff", nullptr, false}));


TEST(CleanupChoiceTest, ModesHaveTheirSettingsNames) {
  // A new mode has to be added to this list by hand to be covered.
  for (auto mode : {CleanupMode::BuiltIn, CleanupMode::Service, CleanupMode::Off})
    EXPECT_EQ(cleanup_mode_from_name(cleanup_mode_name(mode)), mode);
  // The round trip above would still pass if both functions changed a name together; these
  // literals pin the names themselves.
  EXPECT_EQ(cleanup_mode_name(CleanupMode::BuiltIn), "builtin");
  EXPECT_EQ(cleanup_mode_name(CleanupMode::Service), "service");
  EXPECT_EQ(cleanup_mode_name(CleanupMode::Off), "off");
  // Names match exactly: no folding of case, no trimming of the trailing space.
  for (const char* other : {"", "Builtin", "local", "service "}) EXPECT_FALSE(cleanup_mode_from_name(other)) << other;
}

}  // namespace
}  // namespace sorrelvane
