/*
 * Checks which values of the trace setting turn tracing on, one test for each row of a table.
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

// "00" counts as on: only the exact text "0" means off, not every number equal to zero.
INSTANTIATE_TEST_SUITE_P(Values, TraceSwitch,
                         testing::Values(TraceCase{nullptr, false}, TraceCase{"", false}, TraceCase{"0", false},
                                         TraceCase{"1", true}, TraceCase{"yes", true}, TraceCase{"00", true}));

}  // namespace
}  // namespace sorrelvane
