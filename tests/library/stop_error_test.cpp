#include <gtest/gtest.h>

#include "gridkit/utils/stop_error.hpp"
#include "support/child_process.hpp"

namespace {

using gridkit::test::run_in_child;

TEST(StopError, WritesRecordThenStopNoticeAndExitsOne) {
  const auto r = run_in_child([] { gridkit::stop_error("meshexp: a > 0 required"); });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " meshexp: a > 0 required\n");
  EXPECT_EQ(r.err, "STOP 1\n");
}

TEST(StopError, FlushesEarlierOutputFirst) {
  // Buffered output written before the stop must not be lost or reordered.
  const auto r = run_in_child([] {
    std::fputs("Iteration 1\n", stdout);
    gridkit::stop_error("x");
  });
  EXPECT_EQ(r.out, "Iteration 1\n x\n");
}

TEST(StopError, EmptyMessageIsABlankRecord) {
  const auto r = run_in_child([] { gridkit::stop_error(""); });
  EXPECT_EQ(r.out, " \n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST(FatalDiagnostic, WritesLinesToStderrAndExitsNonZero) {
  const auto r = run_in_child([] { gridkit::fatal_diagnostic({"At line 1 of file x", "boom"}); });
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "At line 1 of file x\nboom\n");
}

}  // namespace
