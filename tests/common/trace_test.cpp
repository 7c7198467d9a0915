/*
 * Checks how a setting's value switches tracing and its JSON form on, and how a milestone and its
 * time are written as a plain or a JSON line.
 */
#include "common/trace.h"

#include <gtest/gtest.h>

namespace sorrelvane {
namespace {

struct TraceCase {
  const char* value;  // nullptr: unset
  bool enabled;
};

class TraceSwitch : public testing::TestWithParam<TraceCase> {};

TEST_P(TraceSwitch, OnlyANonEmptyValueOtherThanZeroTurnsTracingOn) {
  EXPECT_EQ(trace_enabled_by(GetParam().value), GetParam().enabled) << (GetParam().value ? GetParam().value : "unset");
}

// The value is compared as a whole string, not as a number: "0" leaves tracing off, but "00" turns
// it on.
INSTANTIATE_TEST_SUITE_P(Values, TraceSwitch,
                         testing::Values(TraceCase{nullptr, false}, TraceCase{"", false}, TraceCase{"0", false},
                                         TraceCase{"1", true}, TraceCase{"yes", true}, TraceCase{"00", true}));

TEST(TraceLine, PlainIsTheMilestoneAndItsTime) {
  EXPECT_EQ(trace_line("page loaded", 1234, false), "page loaded at 1234");
}

TEST(TraceLine, JsonEscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_FALSE(trace_as_json_by(nullptr));
  EXPECT_FALSE(trace_as_json_by("1"));
  EXPECT_TRUE(trace_as_json_by("json"));
  EXPECT_EQ(trace_line("event sv-result \"a\\b\"", 7, true), R"({"trace":"event sv-result \"a\\b\"","us":7})");
  EXPECT_EQ(trace_line("one\ntwo\tthree\x01", 8, true), R"({"trace":"one\u000atwo\u0009three\u0001","us":8})");
  EXPECT_EQ(trace_line("caf\xc3\xa9 at 5", 9, true), "{\"trace\":\"caf\xc3\xa9 at 5\",\"us\":9}");
}

}  // namespace
}  // namespace sorrelvane
